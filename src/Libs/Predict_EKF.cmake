# The extended Kalman filter of the thermal model: self-contained, allocates nothing.
add_library(ovex_predict_ekf STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Predict_EKF.cpp)
target_link_libraries(ovex_predict_ekf PUBLIC ovex_includes)
# Results must not depend on contraction into fused multiply-add.
target_compile_options(ovex_predict_ekf PRIVATE -ffp-contract=off)
