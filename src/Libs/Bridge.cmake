# The message bus: the bus list with its task, the buses with their transport
# and the interfaces that join links to it.
add_library(ovex_bridge STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Bridge/Bridge.cpp)
target_link_libraries(ovex_bridge PUBLIC ovex_wcomtransport ovex_commessage ovex_base)
