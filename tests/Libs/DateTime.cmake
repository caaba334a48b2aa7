ovex_add_test(NAME DateTimeMS_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DateTimeMS_test.cpp LIBS ovex_base)
ovex_add_test(NAME CalendarInterval_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CalendarInterval/CalendarInterval_test.cpp LIBS ovex_calendarinterval)
ovex_add_fuzz(NAME datetime_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/DateTimeMSFuzz.cpp LIBS ovex_base
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/datetime_fuzz)
ovex_add_fuzz(NAME calendarinterval_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CalendarInterval/CalendarIntervalFuzz.cpp
  LIBS ovex_calendarinterval
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/CalendarInterval/seeds/calendarinterval_fuzz)
ovex_add_test(NAME SolarClock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SolarClock_test.cpp LIBS ovex_base)
