# The HTTP client against lighttpd and tools/http_peer.py, each test in a
# network namespace of its own.
ovex_add_test(NAME SimpleHTTPClient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimpleHTTPClient_test.cpp
  LIBS ovex_httpclient TIMEOUT 180)
target_include_directories(SimpleHTTPClient_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME SimpleHTTPClient_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimpleHTTPClient_fuzz.cpp
    LIBS ovex_httpclient SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds)
endif()
