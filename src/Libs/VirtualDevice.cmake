# Devices and points: points, devices and their files, the device manager with
# its cloud session "STRING(VirtualDevice)" and the points of other controllers
# ("rpoint" on the cloud network). The core is reached through the
# base library's CoreCalls record, never by linking the application.
add_library(ovex_virtualdevice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/VirtualDevice/VirtualPoint.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/VirtualDevice/VirtualDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/VirtualDevice/VirtualManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/VirtualDevice/VirtualManager_Session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/VirtualDevice/RemotePoints.cpp)
target_link_libraries(ovex_virtualdevice PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_wcomsession
  ovex_wcomdevice ovex_cloudclient ovex_ownertrust ovex_timeseries ovex_processstore ovex_services ovex_linux)
