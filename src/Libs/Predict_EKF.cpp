// Predict_EKF: see Predict_EKF.h. Matrices are row-major with the row stride of
// their column count (P uses n, not 12). The Jacobian column of element i divides
// by the difference of the perturbed values as represented, (x + s) - (x - s),
// not by 2s, so rounding of large elements does not bias the slope.
#include "Predict_EKF.h"

#include <cmath>
#include <cstring>

#include "Memory.h"

#define N_MAX PREDICT_EKF_MAX_N
#define M_MAX PREDICT_EKF_MAX_M

// C = A B, A r x k, B k x c.
static void Predict_Matrix_Mul(const double* a, const double* b, double* c, uint32_t r, uint32_t k,
                               uint32_t cols) {
  for (uint32_t i = 0; i < r; i++)
    for (uint32_t j = 0; j < cols; j++) {
      double sum = 0;
      for (uint32_t t = 0; t < k; t++) sum += a[i * k + t] * b[t * cols + j];
      c[i * cols + j] = sum;
    }
}

// C = A Bt, A r x k, B given c x k.
static void Predict_Matrix_MulTransB(const double* a, const double* b, double* c, uint32_t r, uint32_t k,
                                     uint32_t cols) {
  for (uint32_t i = 0; i < r; i++)
    for (uint32_t j = 0; j < cols; j++) {
      double sum = 0;
      for (uint32_t t = 0; t < k; t++) sum += a[i * k + t] * b[j * k + t];
      c[i * cols + j] = sum;
    }
}

static void Predict_Matrix_Symmetrize(double* a, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++) {
      double mean = (a[i * n + j] + a[j * n + i]) / 2;
      a[i * n + j] = mean;
      a[j * n + i] = mean;
    }
}

static int Predict_Matrix_AllFinite(const double* v, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (!std::isfinite(v[i])) return 0;
  return 1;
}

static double s_Step(double v) { return std::fabs(v) > 1 ? std::fabs(v) * 1e-6 : 1e-6; }

// Transition Jacobian F (n x n).
static void s_TransitionJacobian(const Predict_EKF* ekf, const void* input, double dt, double* f) {
  const uint32_t n = ekf->n;
  double up[N_MAX], down[N_MAX], fu[N_MAX], fd[N_MAX];
  for (uint32_t i = 0; i < n; i++) {
    std::memcpy(up, ekf->x, sizeof up);
    std::memcpy(down, ekf->x, sizeof down);
    double s = s_Step(ekf->x[i]);
    up[i] += s;
    down[i] -= s;
    ekf->transition(ekf->context, up, input, dt, fu);
    ekf->transition(ekf->context, down, input, dt, fd);
    double h = up[i] - down[i];
    for (uint32_t r = 0; r < n; r++) f[r * n + i] = (fu[r] - fd[r]) / h;
  }
}

// Measurement Jacobian H (m x n).
static void s_MeasureJacobian(const Predict_EKF* ekf, double* hm) {
  const uint32_t n = ekf->n, m = ekf->m;
  double up[N_MAX], down[N_MAX], zu[M_MAX], zd[M_MAX];
  for (uint32_t i = 0; i < n; i++) {
    std::memcpy(up, ekf->x, sizeof up);
    std::memcpy(down, ekf->x, sizeof down);
    double s = s_Step(ekf->x[i]);
    up[i] += s;
    down[i] -= s;
    ekf->measure(ekf->context, up, zu);
    ekf->measure(ekf->context, down, zd);
    double h = up[i] - down[i];
    for (uint32_t r = 0; r < m; r++) hm[r * n + i] = (zu[r] - zd[r]) / h;
  }
}

int Predict_EKF_Initialize(Predict_EKF* ekf, uint32_t n, uint32_t m, Predict_EKF_Transition transition,
                           Predict_EKF_Measure measure, void* context) {
  if (!ekf || !transition || !measure || n < 1 || n > N_MAX || m < 1 || m > M_MAX) return -1;
  std::memset(ekf, 0, sizeof *ekf);
  ekf->n = n;
  ekf->m = m;
  ekf->transition = transition;
  ekf->measure = measure;
  ekf->context = context;
  ekf->lastStepScale = 1.0;
  return 0;
}

int Predict_EKF_Predict(Predict_EKF* ekf, const void* input, double dt) {
  if (!ekf || !ekf->transition || std::isnan(dt) || dt < 0) return -1;
  const uint32_t n = ekf->n;
  double next[N_MAX];
  ekf->transition(ekf->context, ekf->x, input, dt, next);
  if (!Predict_Matrix_AllFinite(next, n)) return -2;
  double* f = ekf->scratch[0];
  double* fp = ekf->scratch[1];
  double* p = ekf->scratch[2];
  s_TransitionJacobian(ekf, input, dt, f);
  Predict_Matrix_Mul(f, ekf->P, fp, n, n, n);
  Predict_Matrix_MulTransB(fp, f, p, n, n, n);
  for (uint32_t i = 0; i < n; i++) p[i * n + i] += dt * ekf->Q[i];
  Predict_Matrix_Symmetrize(p, n);
  if (!Predict_Matrix_AllFinite(p, n * n)) return -2;
  std::memcpy(ekf->x, next, n * sizeof(double));
  std::memcpy(ekf->P, p, n * n * sizeof(double));
  return 0;
}

// The innovation step shared by Innovate and Update: y = z - h(x), H, P Ht and S.
static int Predict_EKF_Innovation(const Predict_EKF* ekf, const double* z, double* y, double* hm,
                                  double* pht, double* s) {
  const uint32_t n = ekf->n, m = ekf->m;
  if (!Predict_Matrix_AllFinite(z, m)) return -2;
  double h[M_MAX];
  ekf->measure(ekf->context, ekf->x, h);
  s_MeasureJacobian(ekf, hm);
  for (uint32_t j = 0; j < m; j++) y[j] = z[j] - h[j];
  Predict_Matrix_MulTransB(ekf->P, hm, pht, n, n, m);
  Predict_Matrix_Mul(hm, pht, s, m, n, m);
  for (uint32_t j = 0; j < m; j++) s[j * m + j] += ekf->R[j];
  if (!Predict_Matrix_AllFinite(y, m) || !Predict_Matrix_AllFinite(s, m * m)) return -2;
  for (uint32_t j = 0; j < m; j++)
    if (!(s[j * m + j] > 0)) return -3;
  return 0;
}

int Predict_EKF_Innovate(Predict_EKF* ekf, const double* z) {
  if (!ekf || !z || !ekf->measure) return -1;
  double y[M_MAX], hm[M_MAX * N_MAX], pht[N_MAX * M_MAX], s[M_MAX * M_MAX];
  int rc = Predict_EKF_Innovation(ekf, z, y, hm, pht, s);
  if (rc != 0) return rc;
  for (uint32_t j = 0; j < ekf->m; j++) {
    ekf->innovation[j] = y[j];
    ekf->innovationVariance[j] = s[j * ekf->m + j];
  }
  return 0;
}

int Predict_EKF_Update(Predict_EKF* ekf, const double* z) {
  if (!ekf || !z || !ekf->measure) return -1;
  const uint32_t n = ekf->n, m = ekf->m;
  double y[M_MAX], hm[M_MAX * N_MAX], pht[N_MAX * M_MAX], s[M_MAX * M_MAX];
  int rc = Predict_EKF_Innovation(ekf, z, y, hm, pht, s);
  if (rc != 0) return rc;

  double sinv[M_MAX * M_MAX];
  if (m == 1) {
    sinv[0] = 1 / s[0];
  } else {
    double det = s[0] * s[3] - s[1] * s[2];
    if (!std::isfinite(det) || det == 0) return -3;
    sinv[0] = s[3] / det;
    sinv[1] = -s[1] / det;
    sinv[2] = -s[2] / det;
    sinv[3] = s[0] / det;
  }

  double k[N_MAX * M_MAX];
  Predict_Matrix_Mul(pht, sinv, k, n, m, m);
  for (uint32_t i = 0; i < n; i++)
    if (ekf->frozen[i])
      for (uint32_t j = 0; j < m; j++) k[i * m + j] = 0;

  double dx[N_MAX];
  Predict_Matrix_Mul(k, y, dx, n, m, 1);

  double scale = 1.0;
  for (uint32_t i = 0; i < n; i++)
    if (ekf->maxStep[i] > 0 && std::fabs(dx[i]) > ekf->maxStep[i])
      scale = std::fmin(scale, ekf->maxStep[i] / std::fabs(dx[i]));

  int32_t clips = 0;
  for (uint32_t i = 0; i < n; i++) {
    double factor = scale;
    double w = dx[i] * scale;
    if (ekf->lower[i] < ekf->upper[i] && w != 0) {
      double room = (w > 0 ? ekf->upper[i] : ekf->lower[i]) - ekf->x[i];
      if (!(std::fabs(w) <= std::fabs(room) && room * w >= 0)) {
        clips++;
        factor = room * w > 0 ? scale * room / w : 0.0;
      }
    }
    if (factor != 1.0) {
      for (uint32_t j = 0; j < m; j++) k[i * m + j] *= factor;
      dx[i] *= factor;
    }
  }

  double xn[N_MAX];
  for (uint32_t i = 0; i < n; i++) {
    xn[i] = ekf->x[i] + dx[i];
    if (ekf->lower[i] < ekf->upper[i] && dx[i] != 0) {
      if (xn[i] > ekf->upper[i] && ekf->x[i] <= ekf->upper[i]) xn[i] = ekf->upper[i];
      else if (xn[i] < ekf->lower[i] && ekf->x[i] >= ekf->lower[i]) xn[i] = ekf->lower[i];
    }
  }

  // Joseph form with the modified gain: (I - KH) P (I - KH)t + K diag(R) Kt.
  double* a = ekf->scratch[0];
  double* ap = ekf->scratch[1];
  double* p = ekf->scratch[2];
  Predict_Matrix_Mul(k, hm, a, n, m, n);
  for (uint32_t i = 0; i < n * n; i++) a[i] = -a[i];
  for (uint32_t i = 0; i < n; i++) a[i * n + i] += 1.0;
  Predict_Matrix_Mul(a, ekf->P, ap, n, n, n);
  Predict_Matrix_MulTransB(ap, a, p, n, n, n);
  for (uint32_t r = 0; r < n; r++)
    for (uint32_t c = 0; c < n; c++) {
      double sum = 0;
      for (uint32_t j = 0; j < m; j++) sum += k[r * m + j] * ekf->R[j] * k[c * m + j];
      p[r * n + c] += sum;
    }
  Predict_Matrix_Symmetrize(p, n);
  if (!Predict_Matrix_AllFinite(xn, n) || !Predict_Matrix_AllFinite(p, n * n)) return -2;

  std::memcpy(ekf->x, xn, n * sizeof(double));
  std::memcpy(ekf->P, p, n * n * sizeof(double));
  for (uint32_t j = 0; j < m; j++) {
    ekf->innovation[j] = y[j];
    ekf->innovationVariance[j] = s[j * m + j];
  }
  ekf->lastStepScale = scale;
  ekf->lastClipCount = clips;
  return 0;
}

int Predict_EKF_InBounds(const Predict_EKF* ekf) {
  if (!ekf) return 0;
  const uint32_t n = ekf->n;
  for (uint32_t i = 0; i < n; i++) {
    double v = ekf->x[i], var = ekf->P[i * n + i];
    if (!std::isfinite(v) || !std::isfinite(var) || var < 0) return 0;
    if (ekf->lower[i] < ekf->upper[i] && (v < ekf->lower[i] || v > ekf->upper[i])) return 0;
  }
  return 1;
}

int Predict_EKF_IsOutlier(const Predict_EKF* ekf, double k) {
  if (!ekf) return 0;
  for (uint32_t j = 0; j < ekf->m; j++) {
    double var = ekf->innovationVariance[j], y = ekf->innovation[j];
    if (var > 0 && y * y > k * k * var) return 1;
  }
  return 0;
}

int Predict_EKF_ResetElement(Predict_EKF* ekf, uint32_t i, double value, double variance) {
  if (!ekf || i >= ekf->n || !std::isfinite(value) || !std::isfinite(variance) || variance < 0) return -1;
  const uint32_t n = ekf->n;
  ekf->x[i] = value;
  for (uint32_t t = 0; t < n; t++) {
    ekf->P[i * n + t] = 0;
    ekf->P[t * n + i] = 0;
  }
  ekf->P[i * n + i] = variance;
  return 0;
}

int32_t Predict_EKF_SerializedSize(const Predict_EKF* ekf) {
  if (!ekf) return -1;
  return (int32_t)(8 * (ekf->n * (ekf->n + 1) + 1));
}

static void s_PutDouble(uint8_t* p, double v) { Memory_Double64ToBufferLE(&v, p); }

static double s_GetDouble(const uint8_t* p) {
  double v;
  Memory_ParseDouble64LE(p, &v);
  return v;
}

int32_t Predict_EKF_Serialize(const Predict_EKF* ekf, uint8_t* buffer, size_t length) {
  if (!ekf || !buffer) return -1;
  const int32_t size = Predict_EKF_SerializedSize(ekf);
  if (length < (size_t)size) return -2;
  const uint32_t n = ekf->n;
  std::memcpy(buffer, "PEKF", 4);
  buffer[4] = 1;  // version, u16 little-endian
  buffer[5] = 0;
  buffer[6] = (uint8_t)n;
  buffer[7] = (uint8_t)ekf->m;
  uint8_t* p = buffer + 8;
  for (uint32_t i = 0; i < n; i++, p += 8) s_PutDouble(p, ekf->x[i]);
  for (uint32_t i = 0; i < n * n; i++, p += 8) s_PutDouble(p, ekf->P[i]);
  return size;
}

int32_t Predict_EKF_Deserialize(Predict_EKF* ekf, const uint8_t* buffer, size_t length) {
  if (!ekf || !buffer) return -1;
  if (length < 8 || std::memcmp(buffer, "PEKF", 4) != 0) return -2;
  if ((buffer[4] | (buffer[5] << 8)) != 1) return -3;
  if (buffer[6] != ekf->n || buffer[7] != ekf->m) return -4;
  const int32_t size = Predict_EKF_SerializedSize(ekf);
  if (length < (size_t)size) return -2;
  const uint32_t n = ekf->n;
  double x[N_MAX], p[N_MAX * N_MAX];
  const uint8_t* q = buffer + 8;
  for (uint32_t i = 0; i < n; i++, q += 8) x[i] = s_GetDouble(q);
  for (uint32_t i = 0; i < n * n; i++, q += 8) p[i] = s_GetDouble(q);
  if (!Predict_Matrix_AllFinite(x, n) || !Predict_Matrix_AllFinite(p, n * n)) return -5;
  std::memcpy(ekf->x, x, n * sizeof(double));
  std::memcpy(ekf->P, p, n * n * sizeof(double));
  return size;
}
