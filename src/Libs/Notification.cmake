# Notifications: definitions, the HTML table of a report output, the engine and
# the service "Notification"; messages leave through the auth client.
add_library(ovex_notification STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Notification/NotificationDefinition.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Notification/NotificationReport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Notification/NotificationEngine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Notification/NotificationService.cpp)
target_link_libraries(ovex_notification PUBLIC ovex_report ovex_authclient ovex_ownertrust ovex_services
  ovex_virtualdevice ovex_enginedefs)
