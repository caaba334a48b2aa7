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

# Auth-server client: the key table, the auth session and its requests. Its
# global instance on the cloud client is a library of its own, so that the
# session layer and its tests link without the cloud client.
add_library(ovex_authclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/Auth_Client.cpp)
target_link_libraries(ovex_authclient PUBLIC ovex_wcomsession ovex_wcomdevice ovex_comkey ovex_ownertrust ovex_base)
add_library(ovex_authclient_cloud STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/Auth_Client_Cloud.cpp)
target_link_libraries(ovex_authclient_cloud PUBLIC ovex_authclient ovex_cloudclient)
