# The framework core and the controller application.
add_library(ovex_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Config.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Key.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Session.cpp)
target_link_libraries(ovex_core PUBLIC ovex_base ovex_linux ovex_json ovex_comvalue ovex_comkey
  ovex_ownertrust ovex_ownertrust_cloud ovex_authclient ovex_authclient_cloud ovex_wcomsession ovex_wcomdevice ovex_bridge
  ovex_cloudclient ovex_services ovex_virtualdevice ovex_softi2c ovex_ota)

# The sessions that the controller starts beside the core.
add_library(ovex_coresessions STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/StreamSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Progress/ProgressService.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bash/Bash.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OLog/Stream/OLog_WCom_Stream.cpp)
target_link_libraries(ovex_coresessions PUBLIC ovex_core ovex_progress)

add_library(ovex_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexController.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ControllerModule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ControllerEnroll.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FactoryReset.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FactoryResetMcu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/McuInstall.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Storage_Migrate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConsoleLoop.cpp)
target_link_libraries(ovex_app PUBLIC ovex_core ovex_coresessions ovex_base ovex_linux ovex_json ovex_comvalue
  ovex_wasmmcu ovex_comkey ovex_ownertrust ovex_authclient ovex_authclient_cloud ovex_wcomsession ovex_wcomdevice
  ovex_bridge ovex_cloudclient ovex_services ovex_timeseries ovex_weather ovex_logics ovex_metrics ovex_report ovex_notification ovex_replay ovex_shelly ovex_modbus ovex_alarms ovex_mcp ovex_hardware ovex_oledservice ovex_devicecalendarservice ovex_bosservice ovex_spotprice ovex_snapshots_service)
target_link_libraries(ovex_app PUBLIC ovex_wasmmcuservice)
target_link_libraries(ovex_app PUBLIC ovex_bundles)

# The core's resolver and time client (start-up step 6), reached through its hooks.
add_library(ovex_corenet STATIC ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_NetworkClients.cpp)
target_link_libraries(ovex_corenet PUBLIC ovex_app ovex_linux ovex_dnsclient ovex_ntpclient ovex_tlsclient)

add_executable(OvexController ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(OvexController PRIVATE ovex_app ovex_corenet)
