# The logic engine (programs, blocks, connections, tick, block storage), the
# table of block types and the block types built so far, one file each under
# Logics/Blocks/<family>/. The engine calls the types' initialise functions and
# the types call the engine's readers, so both form one target.
file(GLOB OVEX_LOGICS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Logics/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Logics/Blocks/*/*.cpp)
add_library(ovex_logics STATIC ${OVEX_LOGICS_SOURCES})
target_link_libraries(ovex_logics PUBLIC ovex_base ovex_json)
# The service, the "LOGIC" device model and the session; the page and I/O
# blocks reach points, the regulator runs the PID algorithm.
target_link_libraries(ovex_logics PUBLIC ovex_virtualdevice ovex_services ovex_ownertrust ovex_pid2)
# The I/O blocks read and drive the board's peripherals.
target_link_libraries(ovex_logics PUBLIC ovex_hardware)
# The alarm blocks drive the alarm manager's definitions.
target_link_libraries(ovex_logics PUBLIC ovex_alarms)
# The schedule and booking blocks follow week schedules and device calendars and
# poll a booking server over HTTP.
target_link_libraries(ovex_logics PUBLIC ovex_wschedulev2)
target_link_libraries(ovex_logics PUBLIC ovex_devicecalendarservice)
target_link_libraries(ovex_logics PUBLIC ovex_httpclient)
# The optimum start block learns its building and plans with the forecast.
target_link_libraries(ovex_logics PUBLIC ovex_optimumstart_weather)
# The communication blocks build messaging stacks of the framework's parts.
target_link_libraries(ovex_logics PUBLIC ovex_wcomlink)
target_link_libraries(ovex_logics PUBLIC ovex_wcomnetwork)
target_link_libraries(ovex_logics PUBLIC ovex_udpendpoint)
target_link_libraries(ovex_logics PUBLIC ovex_tcpclient)
# The energy and weather blocks are users of the price engine and the forecast store.
target_link_libraries(ovex_logics PUBLIC ovex_spotprice)
target_link_libraries(ovex_logics PUBLIC ovex_weather)
# The WebAssembly MCU block runs its module under the MCU scheduler.
target_link_libraries(ovex_logics PUBLIC ovex_wasmmcu)
