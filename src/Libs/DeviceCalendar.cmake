# Device calendars: civil dates and local time, iCalendar events, recurrence
# rules, calendar colours, the calendar store with its journaled commits, and
# the control state. Allocates through WAllocator, reads and writes through the
# base library's File calls and keeps its metadata and journal in jansson.
add_library(ovex_devicecalendar STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarCivil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarIcs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarRRule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarColor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendar.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarState.cpp)
target_link_libraries(ovex_devicecalendar PUBLIC ovex_base ovex_json)

# The service "Calendar": the table of open calendars and the cloud methods.
add_library(ovex_devicecalendarservice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarService.cpp)
target_link_libraries(ovex_devicecalendarservice PUBLIC ovex_devicecalendar ovex_services)
