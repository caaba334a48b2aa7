# The controller application and the framework core.
add_library(ovex_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Config.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Key.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexController.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConsoleLoop.cpp)
target_link_libraries(ovex_app PUBLIC ovex_base ovex_linux ovex_json ovex_comvalue ovex_wasmmcu ovex_comkey
  ovex_ownertrust ovex_authclient ovex_authclient_cloud ovex_wcomsession ovex_wcomdevice ovex_bridge
  ovex_cloudclient ovex_services ovex_weather)

# The core's resolver and time client (start-up step 6), reached through its hooks.
add_library(ovex_corenet STATIC ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_NetworkClients.cpp)
target_link_libraries(ovex_corenet PUBLIC ovex_app ovex_linux ovex_dnsclient ovex_ntpclient ovex_tlsclient)

add_executable(OvexController ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(OvexController PRIVATE ovex_app ovex_corenet)
