# Typed values (ComValue) and device ids (ComID) with their text, byte and flat forms.
add_library(ovex_comvalue STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/ComValue.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/ComValue_Buffer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/ComUnit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Communication/ComID.cpp)
target_link_libraries(ovex_comvalue PUBLIC ovex_base ovex_json)
