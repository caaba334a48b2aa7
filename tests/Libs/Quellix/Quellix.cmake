# The panel's frame buffer and fonts; glyphs against python3-pil's rendering of the source font.
ovex_add_test(NAME Display_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Display_test.cpp LIBS ovex_display)
target_compile_definitions(Display_test PRIVATE OVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
ovex_add_fuzz(NAME display_font_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayFontFuzz.cpp LIBS ovex_display)

# The software I2C master and the APDS-9960 driver against our open-drain bus model;
# numpy inverts McCamy's matrix for the colour temperature.
ovex_add_test(NAME APDS9960_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/APDS9960_test.cpp LIBS ovex_softi2c)

# The page renderer in the frame buffer; python3's "%.*f" for the value texts.
ovex_add_test(NAME OledView_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OledView_test.cpp LIBS ovex_oledview)
ovex_add_fuzz(NAME oledview_page_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OledViewPageFuzz.cpp LIBS ovex_oledview)

# The bridge's host side and the SH1106 driver over an in-memory bridge board.
ovex_add_test(NAME PanelBridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelBridge_test.cpp LIBS ovex_panelbridge)
ovex_add_fuzz(NAME panel_bridge_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelBridgeFuzz.cpp LIBS ovex_panelbridge)

# The panel service: registry, navigation, PIN entry, sleep and overlays on an injected clock.
ovex_add_test(NAME OledService_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OledService_test.cpp LIBS ovex_oledservice)

# The panel end to end in-process: the simulator behind the bridge, driver, frame
# buffer, the master's callbacks and the service on one injected clock.
ovex_add_test(NAME Panel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Panel_test.cpp
  LIBS ovex_hardware ovex_oledservice ovex_panelsim TIMEOUT 300)
target_include_directories(Panel_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
target_compile_definitions(Panel_test PRIVATE OVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
ovex_add_fuzz(NAME oledservice_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OledServiceFuzz.cpp LIBS ovex_oledservice)
