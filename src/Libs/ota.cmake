# The software update of the controller program: the task "OTA", the channel
# "STRING(OTA)" and the detached signature check of a downloaded image.
add_library(ovex_ota STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/ota/OTA.cpp)
target_link_libraries(ovex_ota PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_wcomsession ovex_ownertrust
  ovex_httpclient ovex_comkey ovex_digest)
