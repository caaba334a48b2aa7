# The framed byte-stream link and the layer hooks and frame format every link shares.
add_library(ovex_wcomlink STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComLink.cpp)
target_link_libraries(ovex_wcomlink PUBLIC ovex_commessage)
