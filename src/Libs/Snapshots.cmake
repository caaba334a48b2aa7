# Backup of the data folder: chunker, paths and tree walk, the index.
add_library(ovex_snapshots STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsChunker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsPath.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsWalk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsIndex.cpp)
target_link_libraries(ovex_snapshots PUBLIC ovex_base ovex_json ovex_digest)

# The snapshot server client, the "Snapshots" service with its backup job, and
# the restore.
add_library(ovex_snapshots_service STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsService.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsRestore.cpp)
target_link_libraries(ovex_snapshots_service PUBLIC ovex_snapshots ovex_cloudclient ovex_authclient ovex_services
  ovex_ownertrust ovex_ownertrust_cloud ovex_analytic ovex_progress)
