# The cloud stream link over any stream client's operations.
add_library(ovex_datalink STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/DataLink.cpp)
target_link_libraries(ovex_datalink PUBLIC ovex_commessage)
