# Optimum start: the learned thermal model of a heated zone, its model file and
# the planner with its simulations.
add_library(ovex_optimumstart STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_Model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_ModelFile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_Plan.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_PlanSim.cpp)
target_link_libraries(ovex_optimumstart PUBLIC ovex_predict_ekf ovex_base)
target_compile_options(ovex_optimumstart PRIVATE -ffp-contract=off)

# The planner's forecast callback into the weather store.
add_library(ovex_optimumstart_weather STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OptimumStart/OptimumStart_WeatherForecast.cpp)
target_link_libraries(ovex_optimumstart_weather PUBLIC ovex_optimumstart ovex_weather)
