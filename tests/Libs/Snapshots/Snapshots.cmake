# Backup of the data folder: chunker, paths and tree walk.
ovex_add_test(NAME Snapshots_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Snapshots_test.cpp LIBS ovex_snapshots)
ovex_add_test(NAME SnapshotsIndex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsIndex_test.cpp LIBS ovex_snapshots)
