# Booking systems: the wire format (signed requests, the response envelope,
# booking lists, the fetch window).
add_library(ovex_bos STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/BOS/BOSProtocol.cpp)
target_link_libraries(ovex_bos PUBLIC ovex_base ovex_json ovex_digest)
