# Replay: the slot order, windows, loads and the JSON methods on crafted messages.
ovex_add_test(NAME Replay_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Replay_test.cpp
  LIBS ovex_replay)
