# The local cloud as real processes: ovex-cloud and ovex-owner on loopback
# with ephemeral ports, client stacks of our own in the test process.
ovex_add_test(NAME ovex_cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovex_cloud_test.cpp
  LIBS ovex_cloudtools TIMEOUT 300)
add_dependencies(ovex_cloud_test ovex-cloud ovex-owner)

ovex_add_fuzz(NAME CloudParsers_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudParsers_fuzz.cpp
  LIBS ovex_cloudtools SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds)

# The device's cloud and auth clients against ovex-cloud: heartbeats and data,
# a restarted cloud, the watchdog against a mute one, the encrypted auth session.
ovex_add_test(NAME ovex_cloud_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ovex_cloud_client_test.cpp
  LIBS ovex_cloudclient ovex_authclient_cloud ovex_cloudtools TIMEOUT 300)
add_dependencies(ovex_cloud_client_test ovex-cloud)

# The snapshot server stand-in in-process on the client's transport seam.
ovex_add_test(NAME CloudSnapshots_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudSnapshots_test.cpp
  LIBS ovex_cloudtools ovex_snapshots_service TIMEOUT 300)
ovex_add_fuzz(NAME CloudSnapshots_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/CloudSnapshots_fuzz.cpp
  LIBS ovex_cloudtools SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds-snapshots)
