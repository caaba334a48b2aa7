# The panel's frame buffer and fonts; glyphs against python3-pil's rendering of the source font.
ovex_add_test(NAME Display_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Display_test.cpp LIBS ovex_display)
target_compile_definitions(Display_test PRIVATE OVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
ovex_add_fuzz(NAME display_font_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayFontFuzz.cpp LIBS ovex_display)
