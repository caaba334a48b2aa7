ovex_add_test(NAME DateTimeMS_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DateTimeMS_test.cpp LIBS ovex_base)
ovex_add_test(NAME CalendarInterval_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CalendarInterval/CalendarInterval_test.cpp LIBS ovex_calendarinterval)
