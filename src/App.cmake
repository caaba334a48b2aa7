# The controller application and the framework core.
add_library(ovex_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexCore_Config.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OvexController.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConsoleLoop.cpp)
target_link_libraries(ovex_app PUBLIC ovex_base ovex_linux ovex_json ovex_comvalue)

add_executable(OvexController ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(OvexController PRIVATE ovex_app)
