# The front-panel stand-in: its bytes, the SH1106 model, its PNG (python3-pil,
# pngcheck) and the program on a pseudo-terminal with its control socket.
ovex_add_test(NAME PanelSim_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelSim_test.cpp LIBS ovex_panelsim ovex_base TIMEOUT 120)
add_dependencies(PanelSim_test ovex-panel)
target_compile_definitions(PanelSim_test PRIVATE OVEX_PANEL_PROGRAM="$<TARGET_FILE:ovex-panel>")
