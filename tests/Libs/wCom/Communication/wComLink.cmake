# The byte-stream link, against frame_peer.py, an independent reader and writer
# of frames.
ovex_add_test(NAME wComLink_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComLink_test.cpp LIBS ovex_wcomlink)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME wComLink_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wComLink_fuzz.cpp LIBS ovex_wcomlink
                SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/frames)
endif()
