# Test peer: the SNTP responder that the NTP client's tests start in their network namespace.
add_executable(ovex_ntp_responder ${CMAKE_CURRENT_SOURCE_DIR}/ntp/ntp_responder.cpp)
target_link_libraries(ovex_ntp_responder PRIVATE ovex_warnings)
