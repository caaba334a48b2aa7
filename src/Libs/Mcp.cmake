# The tool server for AI assistants: signed manifests and tokens, the JSON-RPC
# tools over the points with the MCP flag, and the service "MCP".
add_library(ovex_mcp STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Mcp/McpManifest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Mcp/McpTools.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Mcp/McpService.cpp)
target_link_libraries(ovex_mcp PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_comkey ovex_digest
  ovex_ownertrust ovex_services ovex_virtualdevice)
