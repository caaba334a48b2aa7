# Optimum start: the learned thermal model of a heated zone and its model file.
add_library(ovex_optimumstart STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_Model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_ModelFile.cpp)
target_link_libraries(ovex_optimumstart PUBLIC ovex_predict_ekf ovex_base)
target_compile_options(ovex_optimumstart PRIVATE -ffp-contract=off)
