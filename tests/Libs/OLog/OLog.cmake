# Logging: the facility and its three sinks. The facility is process-global, so
# every fixture shuts it down and initialises it again.
foreach(name OLog OLog_Sink_RamRing OLog_Sink_File OLog_Sink_WCom)
  ovex_add_test(NAME ${name}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp LIBS ovex_base)
endforeach()
