# Replay of recorded series: the catalogue on "STRING(Replay)" and the playback sessions.
add_library(ovex_replay STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Replay/Replay.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Replay/ReplaySession.cpp)
target_link_libraries(ovex_replay PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_wcomsession
  ovex_wcomtransport ovex_ownertrust ovex_timeseries)
