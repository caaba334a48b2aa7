# Tests of the device calendars: civil time against python's zoneinfo, the
# iCalendar reader and writer against python3-icalendar, RRULE expansion of the
# fixtures against python3-dateutil (Debian's /usr/bin/python3).
set(OVEX_DEVICECALENDAR_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
ovex_add_test(NAME DeviceCalendar_test
  SOURCES
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarCivil_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarRRule_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarIcs_test.cpp
  LIBS ovex_devicecalendar)

# The libFuzzer target of the reader and the expansion, seeded with the
# fixtures; a per-input time limit bounds the slowest rule.
ovex_add_fuzz(NAME devicecalendar_fuzz
  SOURCES ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarFuzz.cpp
  LIBS ovex_devicecalendar
  SEED_DIRS ${OVEX_DEVICECALENDAR_TEST_DIR}/fixtures
  ARGS -max_len=9000 -timeout=5)
