# The endpoint stack: the transport, its devices with their segmented
# transfers, and the sessions with their encryption layer. The transport
# delivers to its devices, a device creates its messages through the transport
# and runs its sessions, a session sends through its device: they need each
# other, so they are one library. The names ovex_wcomtransport, ovex_wcomdevice
# and ovex_wcomsession stand for it. Keys come from the table above it through
# g_wComSessionKeyHooks, so it links no auth client.
add_library(ovex_wcomendpoint STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComTransport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComSegment.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/wComSessionCrypto.cpp)
target_link_libraries(ovex_wcomendpoint PUBLIC ovex_commessage ovex_encryption ovex_comkey ovex_digest ovex_ownertrust
  ovex_json ovex_base)
add_library(ovex_wcomdevice INTERFACE)
target_link_libraries(ovex_wcomdevice INTERFACE ovex_wcomendpoint)
add_library(ovex_wcomsession INTERFACE)
target_link_libraries(ovex_wcomsession INTERFACE ovex_wcomendpoint)

# Auth-server client: the key table, the auth session and its requests; it
# fills g_wComSessionKeyHooks. Its global instance on the cloud client is a
# library of its own, so that the session layer and its tests link without the
# cloud client.
add_library(ovex_authclient STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/Auth_Client.cpp)
target_link_libraries(ovex_authclient PUBLIC ovex_wcomendpoint ovex_comkey ovex_ownertrust ovex_base)
add_library(ovex_authclient_cloud STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Client/Auth_Client_Cloud.cpp)
target_link_libraries(ovex_authclient_cloud PUBLIC ovex_authclient ovex_cloudclient)
