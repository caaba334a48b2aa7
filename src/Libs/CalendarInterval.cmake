# Calendar intervals: period kinds with alignment, next boundary and label.
# CalendarInterval_Parse reads jansson values, so this is a component of its own.
add_library(ovex_calendarinterval STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/CalendarInterval/CalendarInterval.cpp)
target_link_libraries(ovex_calendarinterval PUBLIC ovex_json)
