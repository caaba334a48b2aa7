# The front panel: frame buffer, graphics and fonts (Oled), and the software I2C
# master with the light and gesture sensor driver.
add_library(ovex_display STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Oled/Display.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Oled/DisplayFonts.cpp)
target_link_libraries(ovex_display PUBLIC ovex_base)
add_library(ovex_softi2c STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/I2C.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/APDS9960.cpp)
target_link_libraries(ovex_softi2c PUBLIC ovex_includes)
add_library(ovex_oledview STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Oled/OledView.cpp)
target_link_libraries(ovex_oledview PUBLIC ovex_display PkgConfig::JANSSON)
# The serial I2C bridge's host side and the SH1106 display driver on it.
add_library(ovex_panelbridge STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/I2C_Serial.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/SH1106.cpp)
target_link_libraries(ovex_panelbridge PUBLIC ovex_base)
# The service "Oled": the bundles' pages and fonts, navigation, PIN entry and overlays.
add_library(ovex_oledservice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Oled/OledNav.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Oled/OledPin.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Oled/OledService.cpp)
target_link_libraries(ovex_oledservice PUBLIC ovex_oledview ovex_panelbridge ovex_services ovex_virtualdevice)
