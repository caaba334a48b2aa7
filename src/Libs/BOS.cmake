# Booking systems: the wire format (signed requests, the response envelope,
# booking lists, the fetch window).
add_library(ovex_bos STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/BOS/BOSProtocol.cpp)
target_link_libraries(ovex_bos PUBLIC ovex_base ovex_json ovex_digest)

# The service "BOS": links of the open, connected calendars and one request at a time.
add_library(ovex_bosservice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/BOS/BOSService.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/BOS/BOSSchedule.cpp)
target_link_libraries(ovex_bosservice PUBLIC ovex_bos ovex_devicecalendarservice ovex_httpclient ovex_services)
