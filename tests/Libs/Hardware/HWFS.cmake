# The board's block store and file system: in-memory crash points and torn
# blocks, bounded walks over damaged links, the debug shell, and hardware.dat
# against hwfs_check.py (python3 struct with its own CRC loop).
ovex_add_test(NAME HWFS_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/HWFS_test.cpp LIBS ovex_hwfs TIMEOUT 300)
target_compile_definitions(HWFS_test PRIVATE OVEX_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
ovex_add_fuzz(NAME hwfs_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/HWFSFuzz.cpp LIBS ovex_hwfs ARGS -max_len=32768)

