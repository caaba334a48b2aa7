# Backup of the data folder: chunker, paths and tree walk, the index.
add_library(ovex_snapshots STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsChunker.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsPath.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsWalk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Snapshots/SnapshotsIndex.cpp)
target_link_libraries(ovex_snapshots PUBLIC ovex_base ovex_json ovex_digest)
