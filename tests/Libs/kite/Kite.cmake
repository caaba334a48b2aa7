# The cloud file-transfer client on an injected clock, against
# tools/webapi/kitestore.py on port 80 and the core against ovex-cloud's kite
# server, in a private network namespace.
ovex_add_test(NAME kiteClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Client/kiteClient_test.cpp
  LIBS ovex_kiteclient ovex_app ovex_cloudtools TIMEOUT 300)
add_dependencies(kiteClient_test ovex-cloud)
target_include_directories(kiteClient_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/tools/cloud
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)

# libFuzzer target of the "req" answer reader (with the shared fuzzing build).
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME kiteReply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/kiteReplyFuzz.cpp
    LIBS ovex_kiteclient SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/kiteReply_fuzz ARGS -max_len=4096)
endif()
