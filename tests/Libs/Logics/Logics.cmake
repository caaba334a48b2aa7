# The logic engine and its block types. Python3 (json, math, struct, time,
# ephem) is the reference for storage files, the arithmetic blocks, the sine
# generator, the time texts and the sun times.
ovex_add_test(NAME Logic_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Logic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogicProgram_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogicBlocksProgram_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicGateBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Gates/GateBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicArithmeticBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Arithmetic/ArithmeticBlocks_test.cpp
  LIBS ovex_logics)

# Logic_Read and the block readers take program JSON from outside: a libFuzzer
# target over whole programs (also as the data of a "LOGIC" device), seeded with
# programs that use every built type, pages in pages and points among them.
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME logic_read_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogicFuzz.cpp
    LIBS ovex_logics
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz)
  # The "Logics" session handler takes requests from outside.
  ovex_add_fuzz(NAME logics_session_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogicsSessionFuzz.cpp
    LIBS ovex_logics
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/logics_session)
endif()
ovex_add_test(NAME LogicClockBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Timing/ClockBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicTimingBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Timing/TimingBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicConversionBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Conversion/ConversionBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicFilterBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Filter/FilterBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicSequencingBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Sequencing/SequencingBlocks_test.cpp
  LIBS ovex_logics)

# The service, its model and session, and the blocks that reach points, with the
# registry, the device manager, a core session on a lone device and the owner gate.
ovex_add_test(NAME LogicsService_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogicsService_test.cpp
  LIBS ovex_logics ovex_wcomtransport TIMEOUT 300)
target_include_directories(LogicsService_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
ovex_add_test(NAME LogicPageBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Global/PageBlocks_test.cpp
  LIBS ovex_logics)
ovex_add_test(NAME LogicPointBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Global/PointBlocks_test.cpp
  LIBS ovex_logics ovex_wcomtransport TIMEOUT 300)
target_include_directories(LogicPointBlocks_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# pid_reference.py (python3) is the reference of the PID regulator's steps.
ovex_add_test(NAME LogicRegulatorBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Regulator/RegulatorBlocks_test.cpp
  LIBS ovex_logics TIMEOUT 300)
# The alarm blocks, the Alarm block against the real alarm manager.
ovex_add_test(NAME LogicAlarmBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Alarm/AlarmBlocks_test.cpp
  LIBS ovex_logics)
target_include_directories(LogicAlarmBlocks_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/VirtualDevice
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The schedule and booking blocks with the week schedules, the calendar service
# and python3 zoneinfo.
ovex_add_test(NAME LogicScheduleBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Scheduling/ScheduleBlocks_test.cpp
  LIBS ovex_logics)
target_include_directories(LogicScheduleBlocks_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The booking poller against tools/webapi/webapi.py (plain HTTP on loopback).
ovex_add_test(NAME LogicBookingPoller_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Scheduling/BookingPoller_test.cpp
  LIBS ovex_logics TIMEOUT 300)
target_include_directories(LogicBookingPoller_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption
  ${CMAKE_SOURCE_DIR}/tests/tools/webapi)
# The optimum start block, fed by a booked calendar over days of the python building.
ovex_add_test(NAME LogicOptimumStartBlock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Scheduling/OptimumStartBlock_test.cpp
  LIBS ovex_logics TIMEOUT 300)
target_include_directories(LogicOptimumStartBlock_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
# The booking poller's reply bodies come from a server outside.
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME booking_poller_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BookingPollerFuzz.cpp
    LIBS ovex_logics
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/booking_poller)
endif()
# The communication blocks against the frame peer (python3) on a pty and a
# loopback listener, and UDP links, all in the test's private network namespace.
ovex_add_test(NAME LogicCommunicationBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Communication/CommunicationBlocks_test.cpp
  LIBS ovex_logics TIMEOUT 180)
# The energy and weather blocks with the real price engine; selector_ref.py
# (python3 zoneinfo) is the reference of the selector across daylight saving.
ovex_add_test(NAME LogicEnergyBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Blocks/Energy/EnergyBlocks_test.cpp
  LIBS ovex_logics)
# The WebAssembly MCU block with the MCU scheduler, the fixtures of
# tests/Libs/WasmMcu (their target is defined by a later fragment) and WAT
# modules (wabt); python3 hashlib and base64.
ovex_add_test(NAME LogicWasmMcuBlock_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Blocks/Wasm/WasmMcuBlock_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/Libs/Wasm/WasmTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/Libs/WasmMcu/McuTestUtil.cpp
  LIBS ovex_logics)
add_dependencies(LogicWasmMcuBlock_test wasmmcu_fixtures)
target_include_directories(LogicWasmMcuBlock_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/Wasm
  ${CMAKE_SOURCE_DIR}/tests/Libs/WasmMcu)
target_compile_definitions(LogicWasmMcuBlock_test PRIVATE
  OVEX_WASMMCU_FIXTURE_DIR="${CMAKE_BINARY_DIR}/tests/Libs/WasmMcu/fixtures")
# Programs of the communication, price and MCU blocks registered with the
# service: the frame peer, selector_ref.py and the toggle fixture (python3).
ovex_add_test(NAME LogicsLineAndPriceBlocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogicsLineAndPriceBlocks_test.cpp
  LIBS ovex_logics ovex_wcomtransport TIMEOUT 300)
add_dependencies(LogicsLineAndPriceBlocks_test wasmmcu_fixtures)
target_include_directories(LogicsLineAndPriceBlocks_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
target_compile_definitions(LogicsLineAndPriceBlocks_test PRIVATE
  OVEX_WASMMCU_FIXTURE_DIR="${CMAKE_BINARY_DIR}/tests/Libs/WasmMcu/fixtures")
