// Predict_EKF: one prediction and update against numpy (a plain Kalman filter for
// a linear model, analytic Jacobians for a nonlinear one), bounds, step limits,
// freezing, the innovation gate, element reset and the "PEKF" blob read and made
// by python's struct.
#include "Predict_EKF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Linear: x0' = x0 + dt * x1, x1' = 0.9 * x1 + dt * u; z = [x0, x0 + 2 x1].
void LinearTransition(void*, const double* x, const void* input, double dt, double* out) {
  double u = input ? *static_cast<const double*>(input) : 0.0;
  out[0] = x[0] + dt * x[1];
  out[1] = 0.9 * x[1] + dt * u;
}
void LinearMeasure(void* ctx, const double* x, double* z) {
  z[0] = x[0];
  if (ctx) z[1] = x[0] + 2 * x[1];
}

// Nonlinear: a cooling body whose rate is a state element.
// x0' = x0 - dt * x1 * (x0 - 5), x1' = x1, x2' = x2 * exp(-0.01 dt); z = x0 * x2.
void CoolingTransition(void*, const double* x, const void*, double dt, double* out) {
  out[0] = x[0] - dt * x[1] * (x[0] - 5);
  out[1] = x[1];
  out[2] = x[2] * std::exp(-0.01 * dt);
}
void CoolingMeasure(void*, const double* x, double* z) { z[0] = x[0] * x[2]; }

// Identity model with one measurement of each element (n = m = 1 or 2).
void Still(void*, const double* x, const void*, double, double* out) {
  out[0] = x[0];
  out[1] = x[1];
}
void SeeFirst(void*, const double* x, double* z) { z[0] = x[0]; }
void SeeBoth(void*, const double* x, double* z) {
  z[0] = x[0];
  z[1] = x[1];
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

const char* kNumpyReference = R"PY(
import numpy as np, sys
case = sys.argv[1]
if case == "linear":
    x = np.array([1.5, -0.25]); P = np.array([[0.5, 0.1], [0.1, 0.3]])
    Q = np.array([0.01, 0.02]); R = np.array([0.04, 0.09]); dt = 2.0; u = 0.7
    F = np.array([[1.0, dt], [0.0, 0.9]])
    x = F @ x + np.array([0.0, dt * u]); P = F @ P @ F.T + np.diag(dt * Q)
    H = np.array([[1.0, 0.0], [1.0, 2.0]]); z = np.array([4.0, 3.0])
else:
    x = np.array([20.0, 0.002, 1.1]); P = np.diag([1.0, 1e-6, 0.01]); P[0, 2] = P[2, 0] = 0.02
    Q = np.array([0.001, 1e-9, 1e-5]); R = np.array([0.25]); dt = 60.0
    x0, k, g = x
    F = np.array([[1 - dt * k, -dt * (x0 - 5), 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, np.exp(-0.01 * dt)]])
    x = np.array([x0 - dt * k * (x0 - 5), k, g * np.exp(-0.01 * dt)])
    P = F @ P @ F.T + np.diag(dt * Q)
    H = np.array([[x[2], 0.0, x[0]]]); z = np.array([15.0])
print(" ".join(repr(v) for v in list(x) + list(P.ravel())))
h = H @ x if case == "linear" else np.array([x[0] * x[2]])
y = z - h; S = H @ P @ H.T + np.diag(R); K = P @ H.T @ np.linalg.inv(S)
A = np.eye(len(x)) - K @ H
x = x + K @ y; P = A @ P @ A.T + K @ np.diag(R) @ K.T
print(" ".join(repr(v) for v in list(x) + list(P.ravel()) + list(y) + list(np.diag(S))))
)PY";

void ExpectNear(const double* got, const std::vector<double>& want, size_t offset, size_t count, double rel,
                const char* what) {
  for (size_t i = 0; i < count; i++) {
    double w = want[offset + i];
    EXPECT_NEAR(got[i], w, rel * std::fmax(1.0, std::fabs(w))) << what << "[" << i << "]";
  }
}

void CompareWithNumpy(const char* which, Predict_EKF* ekf, const void* input, double dt, const double* z,
                      double rel) {
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", kNumpyReference, which});
  ASSERT_EQ(py.status, 0) << py.out;
  std::string first = py.out.substr(0, py.out.find('\n'));
  std::string second = py.out.substr(py.out.find('\n') + 1);
  std::vector<double> predicted = Numbers(first), updated = Numbers(second);
  const size_t n = ekf->n, m = ekf->m;
  ASSERT_EQ(predicted.size(), n + n * n);
  ASSERT_EQ(updated.size(), n + n * n + 2 * m);

  ASSERT_EQ(Predict_EKF_Predict(ekf, input, dt), 0);
  ExpectNear(ekf->x, predicted, 0, n, rel, "predicted x");
  ExpectNear(ekf->P, predicted, n, n * n, rel, "predicted P");
  ASSERT_EQ(Predict_EKF_Update(ekf, z), 0);
  ExpectNear(ekf->x, updated, 0, n, rel, "updated x");
  ExpectNear(ekf->P, updated, n, n * n, rel, "updated P");
  ExpectNear(ekf->innovation, updated, n + n * n, m, rel, "innovation");
  ExpectNear(ekf->innovationVariance, updated, n + n * n + m, m, rel, "innovation variance");
  EXPECT_EQ(ekf->lastStepScale, 1.0);
  EXPECT_EQ(ekf->lastClipCount, 0);
}

TEST(PredictEKF, LinearModelMatchesAPlainKalmanFilter) {
  Predict_EKF ekf;
  int two = 1;
  ASSERT_EQ(Predict_EKF_Initialize(&ekf, 2, 2, LinearTransition, LinearMeasure, &two), 0);
  ekf.x[0] = 1.5;
  ekf.x[1] = -0.25;
  const double p[] = {0.5, 0.1, 0.1, 0.3};
  std::memcpy(ekf.P, p, sizeof p);
  ekf.Q[0] = 0.01;
  ekf.Q[1] = 0.02;
  ekf.R[0] = 0.04;
  ekf.R[1] = 0.09;
  const double u = 0.7, z[] = {4.0, 3.0};
  CompareWithNumpy("linear", &ekf, &u, 2.0, z, 1e-8);
}

TEST(PredictEKF, NonlinearModelMatchesAnalyticJacobians) {
  Predict_EKF ekf;
  ASSERT_EQ(Predict_EKF_Initialize(&ekf, 3, 1, CoolingTransition, CoolingMeasure, nullptr), 0);
  const double x[] = {20.0, 0.002, 1.1};
  std::memcpy(ekf.x, x, sizeof x);
  ekf.P[0] = 1.0;
  ekf.P[4] = 1e-6;
  ekf.P[8] = 0.01;
  ekf.P[2] = ekf.P[6] = 0.02;
  ekf.Q[0] = 0.001;
  ekf.Q[1] = 1e-9;
  ekf.Q[2] = 1e-5;
  ekf.R[0] = 0.25;
  const double z[] = {15.0};
  // Central differences of a smooth model: within their truncation error.
  CompareWithNumpy("cooling", &ekf, nullptr, 60.0, z, 1e-6);
}

Predict_EKF StillFilter(uint32_t m) {
  Predict_EKF ekf;
  Predict_EKF_Initialize(&ekf, 2, m, Still, m == 1 ? SeeFirst : SeeBoth, nullptr);
  ekf.x[0] = 1;
  ekf.x[1] = 2;
  ekf.P[0] = ekf.P[3] = 1;
  ekf.R[0] = ekf.R[1] = 1;
  ekf.Q[0] = ekf.Q[1] = 0.5;
  return ekf;
}

TEST(PredictEKF, ArgumentsAndTimeSteps) {
  Predict_EKF ekf;
  EXPECT_EQ(Predict_EKF_Initialize(&ekf, 13, 1, Still, SeeFirst, nullptr), -1);
  EXPECT_EQ(Predict_EKF_Initialize(&ekf, 0, 1, Still, SeeFirst, nullptr), -1);
  EXPECT_EQ(Predict_EKF_Initialize(&ekf, 2, 3, Still, SeeFirst, nullptr), -1);
  EXPECT_EQ(Predict_EKF_Initialize(&ekf, 2, 1, nullptr, SeeFirst, nullptr), -1);
  EXPECT_EQ(Predict_EKF_Initialize(nullptr, 2, 1, Still, SeeFirst, nullptr), -1);

  ekf = StillFilter(1);
  ekf.P[1] = 0.25;
  ekf.P[2] = 0.75;  // asymmetric on purpose: dt 0 still symmetrizes
  ASSERT_EQ(Predict_EKF_Predict(&ekf, nullptr, 0), 0);
  EXPECT_EQ(ekf.P[0], 1);
  EXPECT_EQ(ekf.P[1], ekf.P[2]);
  EXPECT_EQ(ekf.P[1], 0.5);
  Predict_EKF before = ekf;
  EXPECT_EQ(Predict_EKF_Predict(&ekf, nullptr, -1), -1);
  EXPECT_EQ(Predict_EKF_Predict(&ekf, nullptr, kNaN), -1);
  EXPECT_EQ(std::memcmp(ekf.P, before.P, sizeof ekf.P), 0);
  ASSERT_EQ(Predict_EKF_Predict(&ekf, nullptr, 4), 0);
  EXPECT_DOUBLE_EQ(ekf.P[0], 3);  // 1 + 4 * 0.5

  const double bad[] = {kNaN};
  before = ekf;
  EXPECT_EQ(Predict_EKF_Update(&ekf, bad), -2);
  EXPECT_EQ(Predict_EKF_Innovate(&ekf, bad), -2);
  EXPECT_EQ(std::memcmp(ekf.x, before.x, sizeof ekf.x), 0);
  ekf.P[0] = 0;
  ekf.R[0] = 0;
  const double z[] = {3};
  EXPECT_EQ(Predict_EKF_Update(&ekf, z), -3);
  EXPECT_EQ(Predict_EKF_Update(nullptr, z), -1);
  EXPECT_EQ(Predict_EKF_Update(&ekf, nullptr), -1);
}

TEST(PredictEKF, BoundsStopACorrection) {
  // With P = R = 1 the gain is 0.5: z = 9 asks x0 to move by +4.
  struct Row {
    double x0, lower, upper;
    double after;
    int32_t clips;
  } rows[] = {
      {1, 0, 10, 5, 0},    // inside
      {1, 0, 3, 3, 1},     // stops exactly on the bound
      {3, 0, 3, 3, 1},     // on the bound already
      {4, 0, 3, 4, 1},     // beyond it and pushed further out: stays
      {1, 3, 3, 5, 0},     // lower == upper: bounds inactive
  };
  for (const Row& r : rows) {
    Predict_EKF ekf = StillFilter(1);
    ekf.x[0] = r.x0;
    ekf.lower[0] = r.lower;
    ekf.upper[0] = r.upper;
    const double z[] = {r.x0 + 8};
    ASSERT_EQ(Predict_EKF_Update(&ekf, z), 0);
    EXPECT_DOUBLE_EQ(ekf.x[0], r.after) << r.x0 << " " << r.upper;
    EXPECT_EQ(ekf.lastClipCount, r.clips) << r.x0 << " " << r.upper;
  }
  // A limited step shrinks P less than a free one.
  Predict_EKF free = StillFilter(1), cut = StillFilter(1);
  cut.upper[0] = 2;
  const double z[] = {9};
  Predict_EKF_Update(&free, z);
  Predict_EKF_Update(&cut, z);
  EXPECT_GT(cut.P[0], free.P[0]);
  EXPECT_TRUE(Predict_EKF_InBounds(&cut));
}

TEST(PredictEKF, MaxStepScalesEveryElementAlike) {
  Predict_EKF ekf = StillFilter(2);
  ekf.maxStep[0] = 1;  // asked to move by 4 (x0) and by 2 (x1): scale 0.25
  const double z[] = {9, 6};
  ASSERT_EQ(Predict_EKF_Update(&ekf, z), 0);
  EXPECT_DOUBLE_EQ(ekf.lastStepScale, 0.25);
  EXPECT_DOUBLE_EQ(ekf.x[0], 2);
  EXPECT_DOUBLE_EQ(ekf.x[1], 2.5);
}

TEST(PredictEKF, FrozenElementKeepsItsValueWhileItsVarianceGrows) {
  Predict_EKF ekf = StillFilter(2);
  ekf.frozen[1] = 1;
  const double z[] = {9, 9};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(Predict_EKF_Predict(&ekf, nullptr, 2), 0);
    ASSERT_EQ(Predict_EKF_Update(&ekf, z), 0);
  }
  EXPECT_EQ(ekf.x[1], 2);
  EXPECT_DOUBLE_EQ(ekf.P[3], 1 + 3 * 2 * 0.5);
  EXPECT_GT(ekf.x[0], 5);
}

TEST(PredictEKF, InnovationGate) {
  Predict_EKF ekf = StillFilter(1);
  EXPECT_EQ(Predict_EKF_IsOutlier(&ekf, 4), 0);  // nothing computed yet
  ekf.P[0] = 3;                                     // S = 4: one deviation is 2
  for (auto [offset, outlier] : {std::pair{8.02, 1}, {7.98, 0}, {-8.02, 1}}) {
    const double z[] = {1 + offset};
    ASSERT_EQ(Predict_EKF_Innovate(&ekf, z), 0);
    EXPECT_EQ(ekf.x[0], 1);
    EXPECT_DOUBLE_EQ(ekf.innovationVariance[0], 4);
    EXPECT_EQ(Predict_EKF_IsOutlier(&ekf, 4), outlier) << offset;
  }
}

TEST(PredictEKF, ResetElementAndBounds) {
  Predict_EKF ekf = StillFilter(2);
  ekf.P[1] = ekf.P[2] = 0.3;
  ASSERT_EQ(Predict_EKF_ResetElement(&ekf, 1, 7, 2), 0);
  EXPECT_EQ(ekf.x[1], 7);
  EXPECT_EQ(ekf.P[1], 0);
  EXPECT_EQ(ekf.P[2], 0);
  EXPECT_EQ(ekf.P[3], 2);
  EXPECT_EQ(Predict_EKF_ResetElement(&ekf, 2, 1, 1), -1);
  EXPECT_EQ(Predict_EKF_ResetElement(&ekf, 0, kNaN, 1), -1);
  EXPECT_EQ(Predict_EKF_ResetElement(&ekf, 0, 1, -1), -1);
  EXPECT_EQ(Predict_EKF_InBounds(&ekf), 1);
  ekf.lower[1] = 0;
  ekf.upper[1] = 6;
  EXPECT_EQ(Predict_EKF_InBounds(&ekf), 0);
  ekf.upper[1] = 7;
  EXPECT_EQ(Predict_EKF_InBounds(&ekf), 1);
  ekf.P[0] = -1e-9;
  EXPECT_EQ(Predict_EKF_InBounds(&ekf), 0);
  EXPECT_EQ(Predict_EKF_InBounds(nullptr), 0);
}

const char* kPyReadBlob = R"PY(
import struct, sys
b = open(sys.argv[1], "rb").read()
magic, version, n, m = struct.unpack_from("<4sHBB", b, 0)
assert magic == b"PEKF" and len(b) == 8 * (n * (n + 1) + 1)
vals = struct.unpack_from("<%dd" % (n + n * n), b, 8)
print(version, n, m, " ".join(repr(v) for v in vals))
)PY";

const char* kPyBadBlobs = R"PY(
import struct
def blob(magic=b"PEKF", version=1, n=2, m=1, vals=None, cut=0):
    vals = vals if vals is not None else [1.0, 2.0, 1.0, 0.0, 0.0, 1.0]
    b = struct.pack("<4sHBB", magic, version, n, m) + struct.pack("<%dd" % len(vals), *vals)
    return b[:len(b) - cut] if cut else b
cases = [
    (-2, blob(magic=b"PEKX")),
    (-2, blob()[:7]),
    (-3, blob(version=2)),
    (-4, blob(n=3, vals=[0.0] * 12)),
    (-4, blob(m=2)),
    (-2, blob(cut=1)),
    (-5, blob(vals=[1.0, float("nan"), 1.0, 0.0, 0.0, 1.0])),
    (-5, blob(vals=[1.0, 2.0, 1.0, float("inf"), 0.0, 1.0])),
    (56, blob(vals=[3.0, 4.0, 2.0, 0.5, 0.5, 2.0])),
]
for code, b in cases:
    print(code, b.hex())
)PY";

TEST(PredictEKF, BlobReadByPython) {
  ovextest::TempDir dir;
  Predict_EKF ekf;
  Predict_EKF_Initialize(&ekf, 3, 2, CoolingTransition, SeeBoth, nullptr);
  for (int i = 0; i < 3; i++) ekf.x[i] = 0.1 * (i + 1) - 7;
  for (int i = 0; i < 9; i++) ekf.P[i] = 1.0 / (i + 3);
  std::vector<uint8_t> buf(Predict_EKF_SerializedSize(&ekf));
  ASSERT_EQ(buf.size(), 8u * 13);
  EXPECT_EQ(Predict_EKF_Serialize(&ekf, buf.data(), buf.size() - 1), -2);
  ASSERT_EQ(Predict_EKF_Serialize(&ekf, buf.data(), buf.size()), (int32_t)buf.size());
  ovextest::WriteFile(dir / "f.pekf", std::string(buf.begin(), buf.end()));
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", kPyReadBlob, dir / "f.pekf"});
  ASSERT_EQ(py.status, 0) << py.out;
  std::vector<double> v = Numbers(py.out);
  ASSERT_EQ(v.size(), 3u + 3 + 9);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 2);
  for (int i = 0; i < 3; i++) EXPECT_EQ(v[3 + i], ekf.x[i]);
  for (int i = 0; i < 9; i++) EXPECT_EQ(v[6 + i], ekf.P[i]);

  Predict_EKF back;
  Predict_EKF_Initialize(&back, 3, 2, CoolingTransition, SeeBoth, nullptr);
  ASSERT_EQ(Predict_EKF_Deserialize(&back, buf.data(), buf.size()), (int32_t)buf.size());
  EXPECT_EQ(std::memcmp(back.x, ekf.x, 3 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(back.P, ekf.P, 9 * sizeof(double)), 0);
}

TEST(PredictEKF, BlobsMadeByPython) {
  ovextest::ProcessResult py = ovextest::RunProcess({"/usr/bin/python3", "-c", kPyBadBlobs});
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream lines(py.out);
  int code;
  std::string hex;
  int count = 0;
  while (lines >> code >> hex) {
    count++;
    std::vector<uint8_t> b = ovextest::Unhex(hex);
    Predict_EKF ekf = StillFilter(1);
    Predict_EKF before = ekf;
    EXPECT_EQ(Predict_EKF_Deserialize(&ekf, b.data(), b.size()), code) << hex;
    if (code < 0) {
      EXPECT_EQ(std::memcmp(ekf.x, before.x, sizeof ekf.x), 0) << hex;
      EXPECT_EQ(std::memcmp(ekf.P, before.P, sizeof ekf.P), 0) << hex;
    } else {
      EXPECT_EQ(ekf.x[0], 3);
      EXPECT_EQ(ekf.P[1], 0.5);
    }
  }
  EXPECT_EQ(count, 9);
  EXPECT_EQ(Predict_EKF_Deserialize(nullptr, nullptr, 0), -1);
}

}  // namespace
