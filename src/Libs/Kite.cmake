# The cloud file-transfer client: files published to and fetched from the kite
# service over its cloud session and HTTP.
add_library(ovex_kiteclient STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/kite/Client/kiteClient.cpp)
target_link_libraries(ovex_kiteclient PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_wcomsession
  ovex_cloudclient ovex_httpclient)
