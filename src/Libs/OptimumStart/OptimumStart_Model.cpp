// Thermal model: physics, installer defaults, cold start, the step with its
// guards, recovery and the diagnostics. See OptimumStart_Model.h.
#include "OptimumStart/OptimumStart_Model.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "OLog/OLog.h"

static const char* const s_Tag = "OptimumStart";

#define S_NAN std::numeric_limits<double>::quiet_NaN()
#define S_R 0.0225               // measurement noise of the air temperature
#define S_HOLDOFF_MS 1800000ULL  // learning stays off this long after occupancy
#define S_MAX_SUBSTEPS 4096

const OptimumStart_Building g_OptimumStart_Buildings[4] = {
    {0, "Stone", 6.88, 0.0894, 0.122, 0.168, 0.0816, 0.301, 0.5},
    {1, "Brick", 10.0, 0.0435, 0.152, 0.298, 0.0852, 0.14, 1.07},
    // Wood and Modern share one row as given.
    {2, "Wood", 19.2, 0.46, 0.495, 1.65, 0.0791, 0.301, 0.5},
    {3, "Modern", 19.2, 0.46, 0.495, 1.65, 0.0791, 0.301, 0.5},
};

// Inputs held constant over one prediction.
struct OptimumStart_Input {
  double demand;   // fraction 0..1
  double outdoor;  // degrees
  double wind;     // m/s
  double proxy;    // 0..1
};

static double OptimumStart_Model_Clamp01(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  return v > 1 ? 1 : v;
}

static int OptimumStart_Model_TempValid(double t) { return std::isfinite(t) && t >= -40 && t <= 60; }

static double s_Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

static void s_Derivatives(const OptimumStart_Rates* r, double ta, double tm, const OptimumStart_Input* in,
                          double* dta, double* dtm) {
  double wf = std::fmax(1 + r->kw * in->wind, 0.1);
  *dta = r->r0 * (tm - ta) + r->r1 * wf * (in->outdoor - ta) + r->r4 * in->demand + r->ks * in->proxy + r->b;
  *dtm = r->r2 * (ta - tm) + r->r3 * (in->outdoor - tm);
}

// Heun's method (explicit trapezoid) in count equal sub-steps.
static void OptimumStart_Integrate(const OptimumStart_Rates* r, double* ta, double* tm,
                                   const OptimumStart_Input* in, double dtSeconds, int32_t count) {
  const double h = dtSeconds / count / 3600.0;
  double a = *ta, m = *tm;
  for (int32_t i = 0; i < count; i++) {
    double da1, dm1, da2, dm2;
    s_Derivatives(r, a, m, in, &da1, &dm1);
    s_Derivatives(r, a + h * da1, m + h * dm1, in, &da2, &dm2);
    a += h / 2 * (da1 + da2);
    m += h / 2 * (dm1 + dm2);
  }
  *ta = a;
  *tm = m;
}

static int32_t OptimumStart_SubStepCount(const OptimumStart_Rates* r, double wind, double dtSeconds,
                                         double largestSubStep) {
  double wf = std::fmax(1 + r->kw * wind, 0.1);
  double sum = r->r1 * wf + r->r0 + r->r2 + r->r3;
  if (!std::isfinite(sum) || !std::isfinite(dtSeconds) || dtSeconds < 0) return -1;
  double byStep = std::ceil(dtSeconds / largestSubStep);
  double byRate = std::ceil(2 * dtSeconds / 3600.0 * sum);
  double count = std::fmax(byStep, byRate);
  if (!(count >= 1)) count = 1;
  if (count > S_MAX_SUBSTEPS) return -1;
  return (int32_t)count;
}

static void OptimumStart_Model_RatesFromX(const OptimumStart_Model* model, const double* x, OptimumStart_Rates* r) {
  r->r0 = std::exp(x[2]);
  r->r1 = std::exp(x[3]);
  r->r2 = std::exp(x[4]);
  r->r3 = std::exp(x[5]);
  r->r4 = std::exp(x[6]);
  r->kw = model->windIndex >= 0 ? x[model->windIndex] : 0;
  r->ks = model->sunIndex >= 0 ? x[model->sunIndex] : 0;
  r->b = x[model->biasIndex];
}

static void OptimumStart_Model_Transition(void* context, const double* x, const void* input, double dt,
                                          double* out) {
  const OptimumStart_Model* model = static_cast<const OptimumStart_Model*>(context);
  const OptimumStart_Input* in = static_cast<const OptimumStart_Input*>(input);
  std::memcpy(out, x, model->ekf.n * sizeof(double));
  OptimumStart_Rates r;
  OptimumStart_Model_RatesFromX(model, x, &r);
  OptimumStart_Integrate(&r, &out[0], &out[1], in, dt, model->substeps < 1 ? 1 : model->substeps);
}

static void OptimumStart_Model_Measure(void*, const double* x, double* z) { z[0] = x[0]; }

static int OptimumStart_Model_Predict(OptimumStart_Model* model, const OptimumStart_Input* in, double dt,
                                      double largestSubStep) {
  OptimumStart_Rates r;
  OptimumStart_Model_RatesFromX(model, model->ekf.x, &r);
  int32_t count = OptimumStart_SubStepCount(&r, in->wind, dt, largestSubStep);
  if (count < 0) return -4;
  model->substeps = count;
  return Predict_EKF_Predict(&model->ekf, in, dt);
}

const OptimumStart_Building* OptimumStart_Defaults_Building(uint32_t type) {
  return type < 4 ? &g_OptimumStart_Buildings[type] : nullptr;
}

double OptimumStart_Defaults_StepResponse(const OptimumStart_Rates* rates, double durationHours) {
  if (!rates || !std::isfinite(durationHours) || durationHours < 0 || durationHours > 8760) return S_NAN;
  double steps = std::ceil(durationHours * 60);
  if (steps < 1) steps = 1;
  const double h = durationHours / steps;
  const double r0 = rates->r0, r1 = rates->r1, r2 = rates->r2, r3 = rates->r3;
  auto f = [&](double ta, double tm, double* da, double* dm) {
    *da = r0 * (tm - ta) - r1 * ta + 1;
    *dm = r2 * (ta - tm) - r3 * tm;
  };
  double ta = 0, tm = 0;
  for (long i = 0; i < (long)steps; i++) {
    double a1, m1, a2, m2, a3, m3, a4, m4;
    f(ta, tm, &a1, &m1);
    f(ta + h / 2 * a1, tm + h / 2 * m1, &a2, &m2);
    f(ta + h / 2 * a2, tm + h / 2 * m2, &a3, &m3);
    f(ta + h * a3, tm + h * m3, &a4, &m4);
    ta += h / 6 * (a1 + 2 * a2 + 2 * a3 + a4);
    tm += h / 6 * (m1 + 2 * m2 + 2 * m3 + m4);
  }
  return ta;
}

int OptimumStart_Defaults_Rates(const OptimumStart_InstallerParams* installer, OptimumStart_Rates* out) {
  if (!out) return -1;
  int rc = 0;
  const OptimumStart_Building* b = installer ? OptimumStart_Defaults_Building(installer->buildingType) : nullptr;
  if (!b) {
    b = &g_OptimumStart_Buildings[0];
    rc = -1;
  }
  double rate = installer ? installer->heatupRate : S_NAN;
  if (!std::isfinite(rate) || rate <= 0) {
    rate = 1.0;
    rc = -1;
  }
  const double t10 = s_Clamp(10 / rate, 0.25, 240);
  const double tau = std::fmax(t10 / 4, b->tauMin);
  const double e = 1 / tau;
  out->r1 = b->lossShare * e;
  out->r0 = e - out->r1;
  out->r2 = (1 - b->lossShare) / b->tauMin * b->massCoupling;
  out->r3 = b->massLossRatio * out->r2;
  out->r4 = 1;
  out->kw = 0;
  out->ks = 0;
  out->b = 0;
  out->r4 = 10 / OptimumStart_Defaults_StepResponse(out, t10);
  out->kw = b->kw;
  out->ks = b->ks;
  return rc;
}

double OptimumStart_Defaults_RateFromReference(double reference, double value) {
  if (!std::isfinite(reference) || !std::isfinite(value) || !(reference > 0) || !(value > 0)) return S_NAN;
  return value / reference;
}

double OptimumStart_SolarProxy(double cloudFraction, double elevationDegrees) {
  if (!std::isfinite(elevationDegrees) || !(elevationDegrees > 0)) return 0;
  double c = std::isnan(cloudFraction) ? 0 : s_Clamp(cloudFraction, 0, 1);
  double v = std::sin(elevationDegrees * M_PI / 180) * (1 - 0.75 * std::pow(c, 3.4));
  return s_Clamp(v, 0, 1);
}

int OptimumStart_Propagate(const OptimumStart_Rates* rates, double* airTemp, double* masonryTemp,
                           double heatDemandPercent, double outdoorTemp, double windSpeed, double solarProxy,
                           double dtSeconds) {
  if (!rates || !airTemp || !masonryTemp) return -1;
  if (!std::isfinite(*airTemp) || !std::isfinite(*masonryTemp) || !std::isfinite(outdoorTemp) ||
      !std::isfinite(dtSeconds) || dtSeconds < 0)
    return -1;
  const double* all = &rates->r0;
  for (int i = 0; i < 8; i++)
    if (!std::isfinite(all[i])) return -1;
  OptimumStart_Input in = {OptimumStart_Model_Clamp01(heatDemandPercent / 100),
                           outdoorTemp,
                           std::isfinite(windSpeed) && windSpeed >= 0 ? windSpeed : 0,
                           OptimumStart_Model_Clamp01(solarProxy)};
  int32_t count = OptimumStart_SubStepCount(rates, in.wind, dtSeconds, 60);
  if (count < 0) return -1;
  OptimumStart_Integrate(rates, airTemp, masonryTemp, &in, dtSeconds, count);
  return 0;
}

// State table: bounds and the largest correction of one update per element.
static void s_SetLimits(OptimumStart_Model* model) {
  Predict_EKF* f = &model->ekf;
  const double lo[7] = {-60, -60, std::log(0.01), std::log(0.001), std::log(0.00001), std::log(0.000001),
                        std::log(0.05)};
  const double hi[7] = {80, 80, std::log(20.0), std::log(5.0), 0, 0, std::log(60.0)};
  for (int i = 0; i < 7; i++) {
    f->lower[i] = lo[i];
    f->upper[i] = hi[i];
    f->maxStep[i] = i >= 2 ? 0.05 : 0;
  }
  if (model->windIndex >= 0) {
    f->lower[model->windIndex] = -0.02;
    f->upper[model->windIndex] = 0.5;
    f->maxStep[model->windIndex] = 0.005;
  }
  if (model->sunIndex >= 0) {
    f->lower[model->sunIndex] = -1;
    f->upper[model->sunIndex] = 30;
    f->maxStep[model->sunIndex] = 0.1;
  }
  f->lower[model->biasIndex] = -3;
  f->upper[model->biasIndex] = 3;
  f->maxStep[model->biasIndex] = 0.02;
}

static void s_ClearSnapshot(OptimumStart_Snapshot* s) { std::memset(s, 0, sizeof *s); }

static void OptimumStart_Model_TakeSnapshot(OptimumStart_Model* model, OptimumStart_Snapshot* s, uint64_t now) {
  const uint32_t n = model->ekf.n;
  s->valid = 1;
  s->takenMs = now;
  std::memcpy(s->x, model->ekf.x, n * sizeof(double));
  std::memcpy(s->P, model->ekf.P, n * n * sizeof(double));
}

static void s_ClearMisfit(OptimumStart_Model* model) {
  model->misfitMean = 0;
  model->misfitMeanSquare = 1.0;
  model->misfitSeconds = 0;
}

static void s_ClearWindow(OptimumStart_Model* model) {
  model->windowSeconds = 0;
  model->windowSteps = 0;
  model->windowOutliers = 0;
  model->windowSpoiled = 0;
}

void OptimumStart_Model_ColdStart(OptimumStart_Model* model) {
  const uint8_t mask = model->termMask;
  model->windIndex = (mask & OPTIMUMSTART_TERM_WIND) ? 7 : -1;
  model->sunIndex = (mask & OPTIMUMSTART_TERM_SUN) ? 7 + ((mask & OPTIMUMSTART_TERM_WIND) ? 1 : 0) : -1;
  model->biasIndex = 7 + ((mask & OPTIMUMSTART_TERM_WIND) ? 1 : 0) + ((mask & OPTIMUMSTART_TERM_SUN) ? 1 : 0);
  const uint32_t n = (uint32_t)model->biasIndex + 1;
  Predict_EKF* f = &model->ekf;
  Predict_EKF_Initialize(f, n, 1, OptimumStart_Model_Transition, OptimumStart_Model_Measure, model);
  s_SetLimits(model);

  OptimumStart_Rates r;
  if (OptimumStart_Defaults_Rates(&model->installer, &r) != 0)
    OLOG_WRN(s_Tag, "Installer parameters not usable, starting from Stone / %.1f C/h", 1.0);
  const OptimumStart_Building* b = OptimumStart_Defaults_Building(model->installer.buildingType);
  double spread = b ? b->spread : 1.1;
  if (!std::isfinite(spread) || spread <= 0) spread = 1.1;

  f->x[0] = f->x[1] = 10.0;
  const double lr[5] = {std::log(r.r0), std::log(r.r1), std::log(r.r2), std::log(r.r3), std::log(r.r4)};
  for (int i = 0; i < 5; i++) f->x[2 + i] = s_Clamp(lr[i], f->lower[2 + i], f->upper[2 + i]);
  if (model->windIndex >= 0)
    f->x[model->windIndex] = s_Clamp(r.kw, f->lower[model->windIndex], f->upper[model->windIndex]);
  if (model->sunIndex >= 0) f->x[model->sunIndex] = s_Clamp(r.ks, f->lower[model->sunIndex], f->upper[model->sunIndex]);
  f->x[model->biasIndex] = s_Clamp(r.b, f->lower[model->biasIndex], f->upper[model->biasIndex]);

  auto diag = [&](int i, double p, double q) {
    f->P[i * n + i] = p;
    f->Q[i] = q;
  };
  diag(0, 0.0225, 1e-6);
  diag(1, 9.0, 1e-9);
  for (int i = 2; i <= 5; i++) diag(i, spread * spread, 1e-11);
  diag(6, 1.21, 1e-11);
  if (model->windIndex >= 0) diag(model->windIndex, 0.0025, 1e-14);
  if (model->sunIndex >= 0) diag(model->sunIndex, 1.0, 1e-11);
  diag(model->biasIndex, 0.09, 1e-11);
  f->R[0] = S_R;

  model->hasState = 0;
  model->lastIndoor = S_NAN;
  model->lastOutdoor = S_NAN;
  model->substeps = 1;
  model->holdoffUntilMs = 0;
  model->fileWallSeconds = 0;
  model->demandIntegral = 0;
  model->fullHeatSeconds = 0;
  model->fullHeatCounted = 0;
  model->outlierStreak = 0;
  s_ClearWindow(model);
  s_ClearMisfit(model);
  model->limitedSteps = model->clippedSteps = model->relearns = 0;
  model->fullHeatRuns = model->gaps = model->updates = model->outliers = 0;
  model->learnedSeconds = 0;
  s_ClearSnapshot(&model->lastGood);
  s_ClearSnapshot(&model->candidate);
  model->rejections = 0;
  model->dirty = 0;
  model->loaded = 0;
}

int OptimumStart_Model_InitializeEx(OptimumStart_Model* model, const OptimumStart_InstallerParams* installer,
                                    uint8_t termMask, const char* path,
                                    const OptimumStart_ModelExtension* extension) {
  if (!model || !installer || (path && std::strlen(path) > 127)) return -1;
  std::memset(model, 0, sizeof *model);
  model->installer = *installer;
  model->termMask = termMask & (OPTIMUMSTART_TERM_WIND | OPTIMUMSTART_TERM_SUN);
  if (extension) model->extension = *extension;
  if (path) std::strcpy(model->path, path);
  model->lastDemand = 0;
  OptimumStart_Model_ColdStart(model);
  return OptimumStart_Model_Load(model);
}

int OptimumStart_Model_Initialize(OptimumStart_Model* model, const OptimumStart_InstallerParams* installer,
                                  uint8_t termMask, const char* path) {
  return OptimumStart_Model_InitializeEx(model, installer, termMask, path, nullptr);
}

static void OptimumStart_Model_InflateForTime(OptimumStart_Model* model, double seconds, int parameters) {
  Predict_EKF* f = &model->ekf;
  const uint32_t n = f->n;
  f->P[1 * n + 1] += std::fmin(0.05 * seconds / 3600, 9.0);
  if (parameters)
    for (uint32_t i = 2; i < n; i++) f->P[i * n + i] += seconds * f->Q[i];
}

static uint32_t OptimumStart_Model_Recover(OptimumStart_Model* model, uint64_t now, const char* reason) {
  const int repeated = model->lastRecoverMs != 0 && now < model->lastRecoverMs + 86400000ULL;
  model->lastRecoverMs = now ? now : 1;
  if (!model->lastGood.valid || repeated) {
    OptimumStart_Model_ColdStart(model);
    model->coldStarts++;
    model->dirty = 1;
    OLOG_ERR(s_Tag, "Filter %s and %s: cold start from installer parameters", reason,
             repeated ? "recovered less than a day ago" : "no good state to restore");
    return OPTIMUMSTART_FLAG_COLD_START;
  }
  Predict_EKF* f = &model->ekf;
  const uint32_t n = f->n;
  std::memcpy(f->x, model->lastGood.x, n * sizeof(double));
  std::memcpy(f->P, model->lastGood.P, n * n * sizeof(double));
  const double age = now > model->lastGood.takenMs ? (now - model->lastGood.takenMs) / 1000.0 : 0;
  OptimumStart_Model_InflateForTime(model, age, 1);
  if (std::isfinite(model->lastIndoor)) Predict_EKF_ResetElement(f, 0, model->lastIndoor, S_R);
  s_ClearMisfit(model);
  s_ClearWindow(model);
  model->rejections = 0;
  s_ClearSnapshot(&model->lastGood);
  s_ClearSnapshot(&model->candidate);
  OptimumStart_Model_TakeSnapshot(model, &model->lastGood, now);
  model->outlierStreak = 0;
  model->fullHeatSeconds = 0;
  model->restores++;
  model->dirty = 1;
  OLOG_WRN(s_Tag, "Filter %s: restored the last good state (%.1f h old)", reason, age / 3600);
  return OPTIMUMSTART_FLAG_RESTORED;
}

// A failed prediction or update: the code, or the recovery's flag at the third in a row.
static int32_t OptimumStart_Model_Rejected(OptimumStart_Model* model, uint64_t now, int code, const char* name) {
  model->windowSpoiled = 1;
  model->rejections++;
  if (model->rejections >= 3) return (int32_t)OptimumStart_Model_Recover(model, now, "rejected steps");
  OLOG_WRN(s_Tag, "%s rejected (%i)", name, code);
  return code;
}

static void OptimumStart_Model_Window(OptimumStart_Model* model, uint64_t now, double dt, int outlier,
                                      int clipped) {
  model->windowSeconds += dt;
  model->windowSteps++;
  if (outlier) model->windowOutliers++;
  if (clipped) model->windowSpoiled = 1;
  if (model->windowSeconds < 86400) return;
  const int inBounds = Predict_EKF_InBounds(&model->ekf);
  if (model->windowSpoiled) {
    if (inBounds) OptimumStart_Model_TakeSnapshot(model, &model->candidate, now);
    else s_ClearSnapshot(&model->candidate);
  } else if (inBounds) {
    if (model->candidate.valid && model->windowOutliers <= 0.1 * model->windowSteps)
      model->lastGood = model->candidate;
    OptimumStart_Model_TakeSnapshot(model, &model->candidate, now);
  } else {
    s_ClearSnapshot(&model->candidate);
  }
  s_ClearWindow(model);
}

// Ends a step: save when due, keep the flags.
static int32_t s_Finish(OptimumStart_Model* model, uint64_t now, uint32_t flags) {
  OptimumStart_Model_SaveIfDue(model, now);
  model->lastFlags = flags;
  return (int32_t)flags;
}

static double s_Minutes(uint64_t now, uint64_t then) { return now > then ? (now - then) / 60000.0 : 0; }

int32_t OptimumStart_Model_Step(OptimumStart_Model* model, const OptimumStart_Sample* sample) {
  if (!model || !sample) return -1;
  Predict_EKF* f = &model->ekf;
  const uint32_t n = f->n;
  const uint64_t now = sample->monotonicMs;
  uint32_t flags = 0;

  if (sample->wallSeconds != 0) model->wallSeconds = sample->wallSeconds;

  const int known = !std::isnan(sample->timeToNext) && !std::isnan(sample->timeToEnd);
  const int occupiedNow = !known || (sample->timeToNext <= 0 && sample->timeToEnd > 0);
  if (!known) flags |= OPTIMUMSTART_FLAG_OCCUPANCY_UNKNOWN;

  const double hd = sample->heatDemand;
  if (std::isnan(hd) || hd < 0 || hd > 100) {
    flags |= OPTIMUMSTART_FLAG_DEMAND_RANGE;
    if (!model->warnedDemand) {
      model->warnedDemand = 1;
      OLOG_WRN(s_Tag, "Heat demand %.3f is not a percentage 0..100 (clamped, NaN holds the previous)", hd);
    }
  }
  const double q = std::isnan(hd) ? model->lastDemand : OptimumStart_Model_Clamp01(hd / 100);

  const double indoor = sample->indoorTemp, outdoor = sample->outdoorTemp;
  const int indoorValid = OptimumStart_Model_TempValid(indoor);
  int outdoorValid = OptimumStart_Model_TempValid(outdoor);
  if (model->hasState && outdoorValid &&
      std::fabs(outdoor - model->lastOutdoor) > 5 * s_Minutes(now, model->lastOutdoorMs))
    outdoorValid = 0;
  const double windNow = std::isfinite(sample->windSpeed) && sample->windSpeed >= 0 ? sample->windSpeed : S_NAN;
  const double sunNow = std::isfinite(sample->solarProxy) ? OptimumStart_Model_Clamp01(sample->solarProxy) : S_NAN;

  if (!model->hasState) {
    if (!indoorValid) return (int32_t)(flags | OPTIMUMSTART_FLAG_NO_INDOOR);
    Predict_EKF_ResetElement(f, 0, indoor, S_R);
    if (model->loaded) {
      double since = 86400;
      if (model->fileWallSeconds != 0 && sample->wallSeconds != 0 && sample->wallSeconds >= model->fileWallSeconds)
        since = (double)(sample->wallSeconds - model->fileWallSeconds);
      OptimumStart_Model_InflateForTime(model, since, 1);
    } else {
      f->x[1] = indoor;
    }
    model->hasState = 1;
    model->lastDemand = q;
    model->lastPredictMs = model->lastHeatMs = now;
    model->demandIntegral = 0;
    model->lastIndoor = indoor;
    model->lastIndoorMs = now;
    model->lastOutdoor = outdoorValid ? outdoor : S_NAN;
    model->lastOutdoorMs = now;
    model->lastWind = std::isnan(windNow) ? 0 : windNow;
    model->lastSun = OptimumStart_Model_Clamp01(sample->solarProxy);
    model->occupied = (uint8_t)occupiedNow;
    if (occupiedNow) model->holdoffUntilMs = now + S_HOLDOFF_MS;
    if (model->loaded && Predict_EKF_InBounds(f)) OptimumStart_Model_TakeSnapshot(model, &model->lastGood, now);
    if (!model->saveBaseSet) {
      model->saveBaseSet = 1;
      model->lastSaveMs = now;
    }
    flags |= OPTIMUMSTART_FLAG_FIRST_SAMPLE;
    model->lastFlags = flags;
    return (int32_t)flags;
  }

  if (!Predict_EKF_InBounds(f)) return s_Finish(model, now, flags | OptimumStart_Model_Recover(model, now, "state not usable"));

  if (model->lastHeatMs >= now) {
    model->lastDemand = q;
    model->occupied |= (uint8_t)occupiedNow;
    return (int32_t)(flags | OPTIMUMSTART_FLAG_ACCUMULATED);
  }
  model->demandIntegral += (now - model->lastHeatMs) / 1000.0 * model->lastDemand;
  model->lastHeatMs = now;
  model->lastDemand = q;
  if (occupiedNow) model->holdoffUntilMs = now + S_HOLDOFF_MS;
  const int intervalOccupied = model->occupied || occupiedNow;
  const double dt = (now - model->lastPredictMs) / 1000.0;
  if (dt < 60) {
    model->occupied = (uint8_t)intervalOccupied;
    return (int32_t)(flags | OPTIMUMSTART_FLAG_ACCUMULATED);
  }

  // The learning flag is set with the occupied flag too (0x21), as callers expect.
  int learning = !intervalOccupied && now >= model->holdoffUntilMs;
  flags |= learning ? OPTIMUMSTART_FLAG_LEARNING : (OPTIMUMSTART_FLAG_LEARNING | OPTIMUMSTART_FLAG_OCCUPIED);
  model->occupied = (uint8_t)occupiedNow;

  const double windUse = std::isnan(windNow) ? model->lastWind : windNow;
  const double sunUse = std::isnan(sunNow) ? model->lastSun : sunNow;
  OptimumStart_Input in;
  in.wind = (windUse + model->lastWind) / 2;
  in.proxy = (sunUse + model->lastSun) / 2;
  in.demand = OptimumStart_Model_Clamp01(model->demandIntegral / dt);
  const double z[1] = {indoor};

  if (dt > 3600) {
    // Gap: predict over it when it is short enough and both outdoor ends are known.
    const double current = outdoorValid ? outdoor : model->lastOutdoor;
    const double previous = std::isfinite(model->lastOutdoor) ? model->lastOutdoor : current;
    in.outdoor = (current + previous) / 2;
    int predicted = 0;
    if (dt <= 604800 && std::isfinite(current) && std::isfinite(previous))
      predicted = OptimumStart_Model_Predict(model, &in, dt, 900) == 0;
    OptimumStart_Model_InflateForTime(model, dt, !predicted);
    if (indoorValid) {
      Predict_EKF_ResetElement(f, 0, indoor, S_R);
      model->lastIndoor = indoor;
      model->lastIndoorMs = now;
    } else {
      f->P[0] += 1.0;
    }
    model->lastPredictMs = now;
    model->demandIntegral = 0;
    if (outdoorValid) {
      model->lastOutdoor = outdoor;
      model->lastOutdoorMs = now;
    }
    model->lastWind = windUse;
    model->lastSun = sunUse;
    model->gaps++;
    model->outlierStreak = 0;
    model->fullHeatSeconds = 0;
    model->dirty = 1;
    flags |= OPTIMUMSTART_FLAG_GAP;
    if (!Predict_EKF_InBounds(f)) flags |= OptimumStart_Model_Recover(model, now, "left the bounds in a gap");
    return s_Finish(model, now, flags);
  }

  if (!outdoorValid) {
    flags |= OPTIMUMSTART_FLAG_NO_OUTDOOR;
    learning = 0;
    if (std::isnan(model->lastOutdoor)) {
      model->lastPredictMs = now;
      model->demandIntegral = 0;
      return s_Finish(model, now, flags);
    }
  }
  const double a = std::isfinite(model->lastOutdoor) ? model->lastOutdoor : outdoor;
  const double b = outdoorValid ? outdoor : model->lastOutdoor;
  in.outdoor = (a + b) / 2;
  if (!sample->outdoorFresh) {
    flags |= OPTIMUMSTART_FLAG_OUTDOOR_NOT_FRESH;
    learning = 0;
  }
  if (!sample->weatherFresh && (model->windIndex >= 0 || model->sunIndex >= 0)) {
    flags |= OPTIMUMSTART_FLAG_WEATHER_STALE;
    learning = 0;
  }
  f->frozen[0] = 0;
  f->frozen[1] = (uint8_t)intervalOccupied;
  for (uint32_t i = 2; i < n; i++) f->frozen[i] = (uint8_t)!learning;

  const int rc = OptimumStart_Model_Predict(model, &in, dt, 60);
  if (rc == 0 && intervalOccupied) f->P[0] += dt * 1e-4;
  model->lastPredictMs = now;
  model->demandIntegral = 0;
  if (outdoorValid) {
    model->lastOutdoor = outdoor;
    model->lastOutdoorMs = now;
  }
  model->lastWind = windUse;
  model->lastSun = sunUse;
  if (rc != 0) {
    int32_t r = OptimumStart_Model_Rejected(model, now, rc, "Predict");
    return r < 0 ? r : s_Finish(model, now, flags | (uint32_t)r);
  }
  model->dirty = 1;
  if (!Predict_EKF_InBounds(f))
    return s_Finish(model, now, flags | OptimumStart_Model_Recover(model, now, "left the bounds"));

  if (!indoorValid || std::fabs(indoor - model->lastIndoor) > 5 * s_Minutes(now, model->lastIndoorMs)) {
    model->rejections = 0;
    return s_Finish(model, now, flags | OPTIMUMSTART_FLAG_NO_INDOOR);
  }
  model->lastIndoor = indoor;
  model->lastIndoorMs = now;
  const int innovated = Predict_EKF_Innovate(f, z) == 0;

  if (innovated && learning && f->innovationVariance[0] > 0) {
    double v = s_Clamp(f->innovation[0] / std::sqrt(f->innovationVariance[0]), -5, 5);
    double alpha = 1 - std::exp(-dt / 21600);
    model->misfitMean += alpha * (v - model->misfitMean);
    model->misfitMeanSquare += alpha * (v * v - model->misfitMeanSquare);
    if (model->misfitMeanSquare > 6.0 || std::fabs(model->misfitMean) > 0.8) model->misfitSeconds += dt;
    else model->misfitSeconds = 0;
    if (model->misfitSeconds >= 172800) {
      for (uint32_t i = 2; i < n; i++) {
        double sd = (int32_t)i == model->windIndex ? 0.02
                    : (int32_t)i == model->sunIndex ? 0.3
                    : (int32_t)i == model->biasIndex ? 0.1
                                                     : 0.3;
        f->P[i * n + i] = std::fmax(f->P[i * n + i], sd * sd);
      }
      f->P[1 * n + 1] += 0.25;
      model->relearns++;
      s_ClearMisfit(model);
      OLOG_WRN(s_Tag, "Persistent misfit for %.0f h: parameter variances raised to relearn", 48.0);
      flags |= OPTIMUMSTART_FLAG_RELEARN;
    }
  }

  if (innovated && Predict_EKF_IsOutlier(f, 4)) {
    model->outliers++;
    model->fullHeatSeconds = 0;
    model->outlierStreak++;
    model->rejections = 0;
    if (model->outlierStreak < 4) {
      flags |= OPTIMUMSTART_FLAG_OUTLIER;
    } else {
      Predict_EKF_ResetElement(f, 0, indoor, S_R);
      model->outlierStreak = 0;
      flags |= OPTIMUMSTART_FLAG_OUTLIER | OPTIMUMSTART_FLAG_AIR_RESET;
    }
    OptimumStart_Model_Window(model, now, dt, 1, 0);
    return s_Finish(model, now, flags);
  }

  model->outlierStreak = 0;
  const int urc = Predict_EKF_Update(f, z);
  if (urc != 0) {
    int32_t r = OptimumStart_Model_Rejected(model, now, urc, "Update");
    return r < 0 ? r : s_Finish(model, now, flags | (uint32_t)r);
  }
  model->updates++;
  model->rejections = 0;
  const int clipped = f->lastClipCount > 0;
  if (f->lastStepScale < 1 || clipped) {
    model->limitedSteps++;
    if (clipped) model->clippedSteps++;
    flags |= OPTIMUMSTART_FLAG_LIMITED | OPTIMUMSTART_FLAG_UPDATED;
  } else {
    flags |= OPTIMUMSTART_FLAG_UPDATED;
  }
  if (!Predict_EKF_InBounds(f))
    return s_Finish(model, now, flags | OptimumStart_Model_Recover(model, now, "left the bounds"));

  if (learning) {
    model->learnedSeconds += dt;
    flags |= OPTIMUMSTART_FLAG_LEARNED_TIME;
    if (in.demand >= 0.9) {
      model->fullHeatSeconds += dt;
      if (model->fullHeatSeconds >= 1800 && !model->fullHeatCounted) {
        model->fullHeatRuns++;
        model->fullHeatCounted = 1;
      }
    } else {
      model->fullHeatSeconds = 0;
      model->fullHeatCounted = 0;
    }
  } else {
    model->fullHeatSeconds = 0;
    model->fullHeatCounted = 0;
  }
  OptimumStart_Model_Window(model, now, dt, 0, clipped);
  return s_Finish(model, now, flags);
}

void OptimumStart_Model_GetState(const OptimumStart_Model* model, double* airOut, double* masonryOut) {
  if (!model) return;
  if (airOut) *airOut = model->ekf.x[0];
  if (masonryOut) *masonryOut = model->ekf.x[1];
}

int OptimumStart_Model_IsReady(const OptimumStart_Model* model) {
  return model && model->learnedSeconds >= 259200 && model->fullHeatRuns != 0 ? 1 : 0;
}

void OptimumStart_Model_GetParams(const OptimumStart_Model* model, double out[16]) {
  if (!model || !out) return;
  const Predict_EKF* f = &model->ekf;
  const uint32_t n = f->n;
  OptimumStart_Rates r;
  OptimumStart_Model_RatesFromX(model, f->x, &r);
  const double* rates = &r.r0;
  for (int i = 0; i < 8; i++) out[i] = rates[i];
  auto sd = [&](int32_t i) { return i >= 0 ? std::sqrt(f->P[i * n + i]) : 0.0; };
  for (int i = 0; i < 5; i++) out[8 + i] = sd(2 + i);
  out[13] = sd(model->windIndex);
  out[14] = sd(model->sunIndex);
  out[15] = sd(model->biasIndex);
}

void OptimumStart_Model_GetDiagnostics(const OptimumStart_Model* model, OptimumStart_Diagnostics* out) {
  if (!model || !out) return;
  OptimumStart_Rates r;
  OptimumStart_Model_RatesFromX(model, model->ekf.x, &r);
  const double power = model->installer.installedPower;
  out->powerPerGain = std::isfinite(power) && power > 0 ? power / r.r4 : S_NAN;
  out->airTimeConstant = 1 / (r.r0 + r.r1);
  out->masonryTimeConstant = 1 / (r.r2 + r.r3);
  out->heatupRate10K = r.r4 - 10 * r.r1 + r.b;
  out->steadyRise = (r.r4 + r.b) / (r.r0 * r.r3 / (r.r2 + r.r3) + r.r1);
  out->windPercent = r.kw * 100;
  out->learnedHours = model->learnedSeconds / 3600;
  out->updates = model->updates;
  out->outliers = model->outliers;
  out->fullHeatRuns = model->fullHeatRuns;
  out->gaps = model->gaps;
  out->limitedSteps = model->limitedSteps;
  out->clippedSteps = model->clippedSteps;
  out->relearns = model->relearns;
  out->restores = model->restores;
  out->coldStarts = model->coldStarts;
  out->ready = (uint8_t)OptimumStart_Model_IsReady(model);
}

void OptimumStart_Model_MarkDirty(OptimumStart_Model* model) {
  if (model) model->dirty = 1;
}
