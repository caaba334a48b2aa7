# The local cloud: ovex-cloud (router, auth server and central server on
# loopback), ovex-owner (an owner client) and ovex-enroll (enrolment by setup
# code), built on the messaging stack.
add_library(ovex_cloudtools STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudKeys.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudRouter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudListener.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudAuth.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudCentral.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudKite.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudPeer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudSnapshots.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cloud/CloudTool.cpp)
target_include_directories(ovex_cloudtools PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/cloud)
# The run folder of scripts/run, whose local cloud and device the tools reach by default.
target_compile_definitions(ovex_cloudtools PRIVATE OVEX_RUN_DIR="${CMAKE_SOURCE_DIR}/run")
target_link_libraries(ovex_cloudtools PUBLIC ovex_datalink ovex_wcomnetwork ovex_wcomtransport ovex_wcomdevice
  ovex_wcomsession ovex_authclient ovex_comkey ovex_socket ovex_tcpclient ovex_ownertrust ovex_json)


# The test master key signs the certificates of a development cloud.
add_executable(ovex-cloud ${CMAKE_CURRENT_SOURCE_DIR}/cloud/ovex_cloud.cpp)
target_link_libraries(ovex-cloud PRIVATE ovex_cloudtools)
target_compile_definitions(ovex-cloud PRIVATE
  OVEX_CLOUD_MASTER_KEY="${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption/keys/master.private.der")

add_executable(ovex-owner ${CMAKE_CURRENT_SOURCE_DIR}/cloud/ovex_owner.cpp)
target_link_libraries(ovex-owner PRIVATE ovex_cloudtools ovex_mcp)

# The owner's app of enrolment by setup code, on the enrolment protocol's labels
# and the SPAKE2+ prover role.
add_executable(ovex-enroll ${CMAKE_CURRENT_SOURCE_DIR}/cloud/ovex_enroll.cpp)
target_link_libraries(ovex-enroll PRIVATE ovex_cloudtools ovex_ownertrust_cloud)
