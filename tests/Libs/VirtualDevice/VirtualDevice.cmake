# Points, devices and the device manager with its session on a temporary data
# folder and system root, with the test model of VirtualDeviceTestUtil.h;
# python3 (Debian's) checks series uuids, hashes and device files.
ovex_add_test(NAME VirtualDevice_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VirtualPoint_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VirtualDevice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VirtualManager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VirtualManager_Session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RemotePoints_test.cpp
  LIBS ovex_virtualdevice TIMEOUT 300)
target_include_directories(VirtualDevice_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME virtualdevice_file_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/VirtualDeviceFileFuzz.cpp
    LIBS ovex_virtualdevice SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/device_file)
  ovex_add_fuzz(NAME virtualmanager_session_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/VirtualManagerSessionFuzz.cpp
    LIBS ovex_virtualdevice SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/session)
  ovex_add_fuzz(NAME remotepoints_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotePointsFuzz.cpp
    LIBS ovex_virtualdevice SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/rpoint)
endif()
