ovex_add_test(NAME PID2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PID2_test.cpp LIBS ovex_pid2)
ovex_add_test(NAME Predict_EKF_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Predict_EKF_test.cpp LIBS ovex_predict_ekf)
