# JSON access: path getters and merging over jansson, member getters over
# jansson and over json-parser's tree.
pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)
pkg_check_modules(JSONPARSER REQUIRED IMPORTED_TARGET json-parser)

add_library(ovex_json STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/JSON/JSON.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/JSON/jansson_extend.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/JSON/json_extend.cpp)
target_link_libraries(ovex_json PUBLIC ovex_base PkgConfig::JANSSON PkgConfig::JSONPARSER)
