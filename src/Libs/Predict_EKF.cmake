# The extended Kalman filter of the thermal model: allocates nothing; the base
# library only for its byte-order codecs.
add_library(ovex_predict_ekf STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Predict_EKF.cpp)
target_link_libraries(ovex_predict_ekf PUBLIC ovex_includes ovex_base)
# Results must not depend on contraction into fused multiply-add.
target_compile_options(ovex_predict_ekf PRIVATE -ffp-contract=off)
