# The network layer: message header build and parse, "UTC" clock messages.
add_library(ovex_wcomnetwork STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComNetwork.cpp)
target_link_libraries(ovex_wcomnetwork PUBLIC ovex_commessage)
