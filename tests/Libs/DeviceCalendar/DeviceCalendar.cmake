# Tests of the device calendars: civil time against python's zoneinfo, the
# iCalendar reader and writer against python3-icalendar, RRULE expansion of the
# fixtures against python3-dateutil (Debian's /usr/bin/python3); the calendar
# store with its keys and etags against python's zlib and UTF-8 codec, its
# crash safety through the File seam, and the control state.
set(OVEX_DEVICECALENDAR_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
ovex_add_test(NAME DeviceCalendar_test
  SOURCES
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarCivil_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarRRule_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarIcs_test.cpp
  LIBS ovex_devicecalendar)
ovex_add_test(NAME DeviceCalendarStore_test
  SOURCES
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendar_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarCrash_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarState_test.cpp
    ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarBas_test.cpp
  LIBS ovex_devicecalendar
  TIMEOUT 300)

# The libFuzzer target of the reader and the expansion, seeded with the
# fixtures; a per-input time limit bounds the slowest rule.
ovex_add_fuzz(NAME devicecalendar_fuzz
  SOURCES ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarFuzz.cpp
  LIBS ovex_devicecalendar
  SEED_DIRS ${OVEX_DEVICECALENDAR_TEST_DIR}/fixtures
  ARGS -max_len=9000 -timeout=5)

# The libFuzzer target of calendar.json and the journal, opened as a calendar.
ovex_add_fuzz(NAME devicecalendarstore_fuzz
  SOURCES ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarStoreFuzz.cpp
  LIBS ovex_devicecalendar
  SEED_DIRS ${OVEX_DEVICECALENDAR_TEST_DIR}/store_seeds
  ARGS -max_len=70000 -timeout=10)

# The service "Calendar" through the registry's gates on a seeded owner record.
ovex_add_test(NAME DeviceCalendarService_test
  SOURCES ${OVEX_DEVICECALENDAR_TEST_DIR}/DeviceCalendarService_test.cpp
  LIBS ovex_devicecalendarservice ovex_services ovex_ownertrust)
