# Backup of the data folder: chunker, paths and tree walk.
ovex_add_test(NAME Snapshots_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Snapshots_test.cpp LIBS ovex_snapshots)
ovex_add_test(NAME SnapshotsIndex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsIndex_test.cpp LIBS ovex_snapshots)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME SnapshotsIndex_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsIndexFuzz.cpp LIBS ovex_snapshots
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/SnapshotsIndex_fuzz)
  ovex_add_fuzz(NAME SnapshotsPath_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsPathFuzz.cpp LIBS ovex_snapshots
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/SnapshotsPath_fuzz)
  ovex_add_fuzz(NAME SnapshotsRestore_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsRestoreFuzz.cpp
    LIBS ovex_snapshots_service SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/SnapshotsRestore_fuzz)
endif()
ovex_add_test(NAME SnapshotsClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsClient_test.cpp
  LIBS ovex_snapshots_service)
ovex_add_test(NAME SnapshotsService_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotsService_test.cpp
  LIBS ovex_snapshots_service)
