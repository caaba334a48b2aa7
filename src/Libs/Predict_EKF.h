// Extended Kalman filter for a state of 1 to 12 elements observed through 1 or 2
// measurements. The owner supplies the state transition and the measurement
// function; their Jacobians come from central differences. Beyond the textbook
// filter: diagonal process noise per second, per-element bounds that a correction
// stops at, a per-element limit on one correction, frozen elements, an innovation
// gate, element reset and the little-endian "PEKF" serialisation of x and P.
// Nothing allocates; every operation reports by result code and logs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#define PREDICT_EKF_MAX_N 12
#define PREDICT_EKF_MAX_M 2

// Writes the state predicted for a step of dt seconds into x_out (n doubles);
// input is passed through from Predict_EKF_Predict.
typedef void (*Predict_EKF_Transition)(void* context, const double* x, const void* input, double dt,
                                       double* x_out);
// Writes the m predicted measurements for the state x into z_out.
typedef void (*Predict_EKF_Measure)(void* context, const double* x, double* z_out);

struct Predict_EKF {
  uint32_t n;  // state dimension, 1 to 12
  uint32_t m;  // measurements, 1 or 2
  double x[PREDICT_EKF_MAX_N];
  double P[PREDICT_EKF_MAX_N * PREDICT_EKF_MAX_N];  // n x n, row stride n
  double Q[PREDICT_EKF_MAX_N];                      // process noise variance per second
  double R[PREDICT_EKF_MAX_M];                      // measurement noise variance
  uint8_t frozen[PREDICT_EKF_MAX_N];                // 1: not corrected by measurements
  Predict_EKF_Transition transition;
  Predict_EKF_Measure measure;
  void* context;
  double innovation[PREDICT_EKF_MAX_M];
  double innovationVariance[PREDICT_EKF_MAX_M];  // diagonal of S
  double maxStep[PREDICT_EKF_MAX_N];             // 0: no limit
  double lower[PREDICT_EKF_MAX_N];               // bounds active only when lower < upper
  double upper[PREDICT_EKF_MAX_N];
  double lastStepScale;
  int32_t lastClipCount;
  double scratch[3][PREDICT_EKF_MAX_N * PREDICT_EKF_MAX_N];
};

// Clears the record and stores the arguments; lastStepScale 1.0. -1 for a NULL
// record or callback, n outside 1..12 or m outside 1..2.
int Predict_EKF_Initialize(Predict_EKF* ekf, uint32_t n, uint32_t m, Predict_EKF_Transition transition,
                           Predict_EKF_Measure measure, void* context);
// Predicts over dt seconds. -1 NULL record or transition, dt NaN or negative;
// -2 the predicted state or covariance is not finite (nothing changes).
int Predict_EKF_Predict(Predict_EKF* ekf, const void* input, double dt);
// Stores the innovation of z (m doubles) and its variance without changing x or P.
// -1 NULL argument; -2 a value is not finite; -3 a variance is not above 0.
int Predict_EKF_Innovate(Predict_EKF* ekf, const double* z);
// Corrects x and P by z. -1 NULL argument; -2 a value is not finite; -3 the
// innovation covariance cannot be inverted. On failure x and P are unchanged.
int Predict_EKF_Update(Predict_EKF* ekf, const double* z);
// 1 when x and the diagonal of P are finite, the diagonal is not negative and
// every bounded element lies within its bounds; 0 otherwise and for NULL.
int Predict_EKF_InBounds(const Predict_EKF* ekf);
// 1 when the last innovation lies more than k standard deviations out for some
// measurement with a variance above 0; 0 otherwise and for NULL.
int Predict_EKF_IsOutlier(const Predict_EKF* ekf, double k);
// Sets x[i] and restarts it uncorrelated with variance. -1 bad argument.
int Predict_EKF_ResetElement(Predict_EKF* ekf, uint32_t i, double value, double variance);
// 8 * (n * (n + 1) + 1), or -1 for NULL.
int32_t Predict_EKF_SerializedSize(const Predict_EKF* ekf);
// Writes "PEKF", version 1, n, m, x and P (little-endian). The bytes written; -1
// NULL argument; -2 buffer too short.
int32_t Predict_EKF_Serialize(const Predict_EKF* ekf, uint8_t* buffer, size_t length);
// Replaces x and P from a blob. The bytes consumed; -1 NULL argument; -2 too short
// or not "PEKF"; -3 another version; -4 another n or m; -5 a value not finite.
int32_t Predict_EKF_Deserialize(Predict_EKF* ekf, const uint8_t* buffer, size_t length);
