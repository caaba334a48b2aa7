# The tool server over the device manager of the points tests: manifests signed
# with openssl over transcripts python builds (mcp_sign.py), the service's
# refusals, tokens.json, and the JSON-RPC tools; python3-jsonschema checks the
# input schemas.
ovex_add_test(NAME Mcp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/McpService_test.cpp ${CMAKE_CURRENT_LIST_DIR}/McpTools_test.cpp
  LIBS ovex_mcp TIMEOUT 300)
target_include_directories(Mcp_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption
  ${CMAKE_SOURCE_DIR}/tests/Libs/VirtualDevice)

if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME mcp_envelope_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/McpEnvelopeFuzz.cpp
    LIBS ovex_mcp SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/envelope)
  ovex_add_fuzz(NAME mcp_tools_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/McpToolsFuzz.cpp
    LIBS ovex_mcp SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/rpc)
endif()
