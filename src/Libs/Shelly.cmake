# Networked relays: identities, the built-in catalog (ShellyCatalog.json, made
# by tools/relays/make_catalog.py and built in at configure time), discovery,
# the relay devices of the model "SHELLY" and the service "Shelly".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyCatalog.json)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyCatalog.json SHELLY_CATALOG)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyCatalog.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/ShellyCatalog.cpp @ONLY)
add_library(ovex_shelly_catalog STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyDescriptor.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/ShellyCatalog.cpp)
target_link_libraries(ovex_shelly_catalog PUBLIC ovex_base ovex_json ovex_comvalue)
add_library(ovex_shelly STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyDiscovery.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Shelly/ShellyService.cpp)
target_link_libraries(ovex_shelly PUBLIC ovex_shelly_catalog ovex_virtualdevice ovex_services ovex_httpclient ovex_mdns)
