# Replay: the slot order, windows, loads and the JSON methods on crafted messages.
ovex_add_test(NAME Replay_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Replay_test.cpp
  LIBS ovex_replay)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME ReplaySession_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReplaySessionFuzz.cpp
    LIBS ovex_replay SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/ReplaySession_fuzz)
endif()
