# Device endpoints and segmented transfers (the transport calls into the device
# and the device into the transport: the two libraries name each other).
add_library(ovex_wcomdevice STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComSegment.cpp)
target_link_libraries(ovex_wcomdevice PUBLIC ovex_wcomtransport ovex_wcomsession ovex_authclient ovex_comkey)

# Sessions on a device.
add_library(ovex_wcomsession STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComSession.cpp)
target_link_libraries(ovex_wcomsession PUBLIC ovex_wcomdevice ovex_commessage ovex_encryption ovex_authclient
  ovex_ownertrust)

# Auth-server client: a stand-in holding the fixture key of "Sign" and the key
# table's fixture certificates until the auth-server client is built.
add_library(ovex_authclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/Auth_Client.cpp)
target_link_libraries(ovex_authclient PUBLIC ovex_comkey)
