# Device calendars: civil dates and local time, iCalendar events, recurrence
# rules and calendar colours. Allocates through WAllocator and checks uuids with
# the base library.
add_library(ovex_devicecalendar STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarCivil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarIcs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarRRule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/DeviceCalendar/DeviceCalendarColor.cpp)
target_link_libraries(ovex_devicecalendar PUBLIC ovex_base)
