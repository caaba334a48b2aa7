# Process store: the process descriptions of the cloud clients under
# virtual/processes, validated, versioned and written atomically through the
# base library's File calls; JSON through jansson.
add_library(ovex_processstore STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/VirtualDevice/ProcessStore.cpp)
target_link_libraries(ovex_processstore PUBLIC ovex_base ovex_json)
