# The booking-system wire format against python's hmac and zoneinfo.
ovex_add_test(NAME BOSProtocol_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BOSProtocol_test.cpp LIBS ovex_bos)
