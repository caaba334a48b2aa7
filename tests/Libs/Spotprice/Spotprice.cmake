# The spot-price engine and its service, against the price API of tools/webapi over HTTPS.
ovex_add_test(NAME Spotprice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Spotprice_test.cpp LIBS ovex_spotprice TIMEOUT 240)
target_include_directories(Spotprice_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME Spotprice_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpotpriceFuzz.cpp LIBS ovex_spotprice
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/Spotprice_fuzz)
endif()
