# The spot-price engine (a ring series of quarter-hour prices fetched over HTTPS) and the "Spotprice" service.
add_library(ovex_spotprice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Spotprice/Spotprice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Spotprice/SpotpriceService.cpp)
target_link_libraries(ovex_spotprice PUBLIC ovex_base ovex_json ovex_httpclient ovex_services ovex_timeseries ovex_virtualdevice)
