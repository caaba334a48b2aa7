# Notifications: the schedule on injected clocks, the send through a replaced
# pointer, the HTML table (also read back by python's html.parser) and the engine.
ovex_add_test(NAME Notification_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Notification_test.cpp
  LIBS ovex_notification)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME NotificationHtml_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/NotificationHtmlFuzz.cpp
    LIBS ovex_notification SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/NotificationHtml_fuzz)
endif()
