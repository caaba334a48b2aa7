# The message record with its JSON body form; bodies of 500 characters or more
# are zlib streams.
find_package(ZLIB REQUIRED)
add_library(ovex_commessage STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/ComMessage.cpp)
target_link_libraries(ovex_commessage PUBLIC ovex_comvalue ovex_json ovex_base ZLIB::ZLIB)
