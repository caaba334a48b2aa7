# The analytic uploader: signed uploads of analytic files and the access record,
# and the mail hash shared with the backup service.
add_library(ovex_analytic STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Analytic/OAS.cpp)
target_link_libraries(ovex_analytic PUBLIC ovex_base ovex_digest ovex_json ovex_comkey ovex_authclient ovex_httpclient
  ovex_encryption)
