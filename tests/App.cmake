ovex_add_test(NAME ConsoleLoop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConsoleLoop_test.cpp LIBS ovex_app)
ovex_add_test(NAME OvexCore_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/OvexCore_Config_test.cpp LIBS ovex_app)
ovex_add_test(NAME OvexCore_Key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_Key_test.cpp LIBS ovex_app)
ovex_add_test(NAME OvexCore_Session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_Session_test.cpp LIBS ovex_app)
ovex_add_test(NAME OvexController_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexController_test.cpp LIBS ovex_app)
ovex_add_fuzz(NAME config_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_ConfigFuzz.cpp LIBS ovex_app
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/config_fuzz)
ovex_add_fuzz(NAME core_session_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_SessionFuzz.cpp LIBS ovex_app
  SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/core_session_fuzz)
ovex_add_test(NAME OvexCore_SessionStack_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_SessionStack_test.cpp
  LIBS ovex_app ovex_wcomlink ovex_wcomnetwork ovex_wcomtransport TIMEOUT 300)
target_include_directories(OvexCore_SessionStack_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The core against the local cloud: ovex-cloud and ovex-owner as processes on loopback.
ovex_add_test(NAME OvexCore_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(OvexCore_Cloud_test ovex-cloud ovex-owner)
target_include_directories(OvexCore_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud)
# The controller program against the local cloud: both as processes on loopback.
ovex_add_test(NAME OvexController_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexController_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(OvexController_Cloud_test ovex-cloud OvexController)
target_include_directories(OvexController_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
# Two controller programs sharing remote points through ovex-cloud, in a private network namespace.
ovex_add_test(NAME RemotePoints_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemotePoints_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(RemotePoints_Cloud_test ovex-cloud ovex-owner OvexController)
target_include_directories(RemotePoints_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The storage migration in a private network namespace with a dummy interface.
ovex_add_test(NAME Storage_Migrate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Storage_Migrate_test.cpp LIBS ovex_app)
ovex_add_fuzz(NAME keep_list_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/Storage_MigrateFuzz.cpp LIBS ovex_app)
# The controller's sessions and its storage migration through the local cloud, in this process.
ovex_add_test(NAME OvexController_Sessions_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexController_Sessions_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(OvexController_Sessions_test ovex-cloud ovex-owner)
target_include_directories(OvexController_Sessions_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# Shares and the cloud sync end to end through the local cloud.
ovex_add_test(NAME OvexCore_ShareCloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexCore_ShareCloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 400)
add_dependencies(OvexCore_ShareCloud_test ovex-cloud ovex-owner)
target_include_directories(OvexCore_ShareCloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud)
# Enrolment by setup code end to end: ovex-enroll claims the core through the local cloud.
ovex_add_test(NAME Enrollment_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Enrollment_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 400)
add_dependencies(Enrollment_Cloud_test ovex-cloud ovex-owner ovex-enroll)
target_include_directories(Enrollment_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud)
# The device manager's session and the core's rights methods through the local cloud.
ovex_add_test(NAME VirtualDevice_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/VirtualDevice_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(VirtualDevice_Cloud_test ovex-cloud ovex-owner)
target_include_directories(VirtualDevice_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# Metrics through the local cloud: the service switched on, a metric created, read and deleted.
ovex_add_test(NAME Metrics_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Metrics_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(Metrics_Cloud_test ovex-cloud ovex-owner)
target_include_directories(Metrics_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# Reports, notifications and replay through the local cloud: a report mailed as a table, a playback.
ovex_add_test(NAME Report_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Report_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(Report_Cloud_test ovex-cloud ovex-owner)
target_include_directories(Report_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
# Calendars and booking systems end to end: the booking stand-in, the local cloud and the owner.
ovex_add_test(NAME Bookings_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bookings_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(Bookings_Cloud_test ovex-cloud ovex-owner)
target_include_directories(Bookings_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
# Networked relays end to end: scan, create and commands through the local cloud.
ovex_add_test(NAME Shelly_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Shelly_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 400)
add_dependencies(Shelly_Cloud_test ovex-cloud ovex-owner)
target_include_directories(Shelly_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/Libs/wCom)
# The tool server with the MCP SDK's client (node) through ovex-owner's bridge,
# and the alarm session, through the local cloud.
ovex_add_test(NAME Mcp_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Mcp_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(Mcp_Cloud_test ovex-cloud ovex-owner OvexController)
target_include_directories(Mcp_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# Week schedules and spot prices end to end: the owner through the local cloud, the price stand-in.
ovex_add_test(NAME Schedules_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Schedules_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools ovex_wschedulev2 TIMEOUT 300)
add_dependencies(Schedules_Cloud_test ovex-cloud ovex-owner)
target_include_directories(Schedules_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
# The I/O board end to end: the controller program, the board simulator program, the firmware host and the owner.
ovex_add_test(NAME IoBoard_Program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/IoBoard_Program_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 600)
add_dependencies(IoBoard_Program_test ovex-cloud ovex-owner ovex-board OvexController)
target_compile_definitions(IoBoard_Program_test PRIVATE OVEX_BOARD_PROGRAM="$<TARGET_FILE:ovex-board>")
target_include_directories(IoBoard_Program_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/Libs/Hardware)
# Extension bundles end to end: installed at start and from a URL through the local cloud.
ovex_add_test(NAME Bundles_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bundles_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(Bundles_Cloud_test ovex-cloud ovex-owner wasmmcu_fixtures)
target_include_directories(Bundles_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
target_compile_definitions(Bundles_Cloud_test PRIVATE OVEX_WASMMCU_FIXTURE_DIR="${CMAKE_BINARY_DIR}/tests/Libs/WasmMcu/fixtures")
# The controller program with the board and panel simulators, as scripts/run starts them.
ovex_add_test(NAME Panel_Program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Panel_Program_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(Panel_Program_test OvexController ovex-board ovex-panel)
target_include_directories(Panel_Program_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud)
target_compile_definitions(Panel_Program_test PRIVATE OVEX_BOARD_PROGRAM="$<TARGET_FILE:ovex-board>"
  OVEX_PANEL_PROGRAM="$<TARGET_FILE:ovex-panel>")
# The software update through the local cloud with the download-host stand-in, and
# the analytic uploader against the analytics stand-in, with the core's own key.
ovex_add_test(NAME OTA_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OTA_Cloud_test.cpp
  LIBS ovex_app ovex_analytic ovex_cloudtools TIMEOUT 300)
add_dependencies(OTA_Cloud_test ovex-cloud ovex-owner)
target_include_directories(OTA_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/tools/webapi ${CMAKE_SOURCE_DIR}/tests)
# Backup and restore end to end: the snapshot server stand-in in the local cloud and the owner.
ovex_add_test(NAME Snapshots_Cloud_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Snapshots_Cloud_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 600)
add_dependencies(Snapshots_Cloud_test ovex-cloud ovex-owner)
target_include_directories(Snapshots_Cloud_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The controller's software-update install against the download-host stand-in on loopback.
ovex_add_test(NAME OvexController_Update_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OvexController_Update_test.cpp
  LIBS ovex_app TIMEOUT 300)
target_include_directories(OvexController_Update_test PRIVATE ${CMAKE_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/tests/tools/webapi ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The factory reset: trigger files, the button hold, the board phase and the reset
# script, handed to a recording /bin/sh in the test's system root.
ovex_add_test(NAME FactoryReset_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FactoryReset_test.cpp LIBS ovex_app
  TIMEOUT 300)
target_include_directories(FactoryReset_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/OwnerTrust
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The factory reset's board phase against the board simulator in-process.
ovex_add_test(NAME FactoryResetBoard_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FactoryResetBoard_test.cpp
  LIBS ovex_app ovex_boardsim TIMEOUT 300)
target_include_directories(FactoryResetBoard_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/Hardware
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The controller's enrolment window: the front panel, the LEDs on a fake GPIO tree, an injected clock.
ovex_add_test(NAME ControllerEnroll_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerEnroll_test.cpp LIBS ovex_app)
# The controller application end to end in a private network namespace: the local cloud,
# the board and panel simulators, the first-boot install, enrolment, the owner and the factory reset.
ovex_add_test(NAME ControllerApp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerApp_test.cpp
  LIBS ovex_app ovex_cloudtools TIMEOUT 600)
add_dependencies(ControllerApp_test ovex-cloud ovex-owner ovex-enroll ovex-board ovex-panel)
target_include_directories(ControllerApp_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption ${CMAKE_SOURCE_DIR}/tests/tools/webapi ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(ControllerApp_test PRIVATE OVEX_BOARD_PROGRAM="$<TARGET_FILE:ovex-board>"
  OVEX_PANEL_PROGRAM="$<TARGET_FILE:ovex-panel>")
