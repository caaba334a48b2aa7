// The planner's numeric part: the exact two-node step, simulations of "off until
// a start, then full power", the latest start by bisection over 900 s slots, the
// optimum stop time, the hourly forecast cache with its learned bias and
// nowcast, the heat-up error ring and its margin, and the sun elevation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "OptimumStart/OptimumStart_Plan.h"

static const double S_NAN = std::nan("");

static double s_Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

static double s_Clamp01(double v) { return std::isnan(v) ? 0 : s_Clamp(v, 0, 1); }

int OptimumStart_Plan_Step(const OptimumStart_Rates* rates, double* airTemp, double* masonryTemp,
                           double heatFraction, double outdoorTemp, double windSpeed, double solarProxy,
                           double dtSeconds) {
  if (!rates || !airTemp || !masonryTemp) return -1;
  if (!std::isfinite(*airTemp) || !std::isfinite(*masonryTemp) || !std::isfinite(outdoorTemp)) return -1;
  if (std::isnan(dtSeconds) || dtSeconds < 0) return -1;
  if (dtSeconds == 0) return 0;
  const double q = s_Clamp01(heatFraction);
  const double sun = s_Clamp01(solarProxy);
  const double wind = std::isfinite(windSpeed) && windSpeed > 0 ? windSpeed : 0;
  const double wf = std::fmax(1 + rates->kw * wind, 0.1);
  const double A = rates->r0, B = rates->r0 + rates->r1 * wf, C = rates->r2, D = rates->r2 + rates->r3;
  const double E = rates->r4 * q + rates->r1 * wf * outdoorTemp + rates->ks * sun + rates->b;
  const double G = rates->r3 * outdoorTemp;
  const double H = B * D - A * C;
  if (!(H > 0)) return -1;
  const double ta = (D * E + A * G) / H, tm = (C * E + B * G) / H;
  const double L = dtSeconds / 3600;
  const double M = -B - D;
  const double P = std::sqrt(std::fmax(4 * A * C + (D - B) * (D - B), 0));
  double f11, f12, f21, f22;
  if (P <= std::fabs(M) * 1e-9) {
    const double l = M / 2, e = std::exp(l * L);
    f11 = ((-B - l) * L + 1) * e;
    f12 = A * L * e;
    f21 = C * L * e;
    f22 = ((-D - l) * L + 1) * e;
  } else {
    const double l1 = (M - P) / 2, l2 = H / l1;
    const double e1 = std::exp(l1 * L), e2 = std::exp(l2 * L);
    const double alpha = (l2 * e1 - l1 * e2) / (l2 - l1), beta = (e2 - e1) / (l2 - l1);
    f11 = alpha - B * beta;
    f12 = A * beta;
    f21 = C * beta;
    f22 = alpha - D * beta;
  }
  const double da = *airTemp - ta, dm = *masonryTemp - tm;
  const double a = ta + f11 * da + f12 * dm, m = tm + f21 * da + f22 * dm;
  if (!std::isfinite(a) || !std::isfinite(m)) return -1;
  *airTemp = a;
  *masonryTemp = m;
  return 0;
}

// ---- weather ----

int Plan_TableAt(const OptimumStart_Plan* plan, double wallTime, double* tempOut, double* windOut, double* sunOut) {
  if (!plan || plan->forecastStart == 0 || plan->forecastCount <= 0) return 0;
  const int n = std::min(plan->forecastCount, OPTIMUMSTART_FORECAST_HOURS);
  double h = (wallTime - (double)plan->forecastStart) / 3600;
  if (!(h > 0)) h = 0;
  double t, w, s;
  if (h < n - 1) {
    const int i = (int)h;
    const double f = h - i;
    t = plan->forecastTemp[i] + (plan->forecastTemp[i + 1] - plan->forecastTemp[i]) * f;
    w = plan->forecastWind[i] + (plan->forecastWind[i + 1] - plan->forecastWind[i]) * f;
    s = plan->forecastSun[i] + (plan->forecastSun[i + 1] - plan->forecastSun[i]) * f;
  } else {
    t = plan->forecastTemp[n - 1];
    w = plan->forecastWind[n - 1];
    s = plan->forecastSun[n - 1];
  }
  if (tempOut) *tempOut = t;
  if (windOut) *windOut = w;
  if (sunOut) *sunOut = s;
  return 1;
}

static int s_UtcHour(double wallTime) {
  const double h = std::fmod(std::floor(wallTime / 3600), 24);
  return h < 0 ? (int)h + 24 : (int)h;
}

static int s_CacheCovers(const OptimumStart_Plan* plan, uint64_t wall) {
  return plan->forecastStart != 0 && plan->forecastCount > 0 && wall >= plan->forecastStart &&
         wall < plan->forecastStart + (uint64_t)plan->forecastCount * 3600;
}

void OptimumStart_Plan_WeatherAt(const OptimumStart_Plan* plan, uint64_t wallBase, double offset, double* out) {
  if (!plan || !out) return;
  double temp = S_NAN, wind = S_NAN, sun = S_NAN;
  if (wallBase != 0) {
    const double t = (double)wallBase + offset;
    if (Plan_TableAt(plan, t, &temp, &wind, &sun) && std::isfinite(temp)) {
      const int h = s_UtcHour(t);
      if (plan->hourEvidence[h] >= 3600) temp += plan->hourBias[h];
      if (plan->nowcastSeconds != 0 && (double)plan->nowcastSeconds <= t)
        temp += plan->nowcastDeviation * std::exp(-(t - (double)plan->nowcastSeconds) / 10800);
    }
  }
  if (!std::isfinite(temp)) temp = std::isnan(plan->fallbackOutdoor) ? 0 : plan->fallbackOutdoor;
  if (std::isnan(wind) || wind < 0) wind = plan->fallbackWind;
  if (std::isnan(sun)) sun = plan->fallbackSun;
  out[0] = temp;
  out[1] = plan->config.terms & OPTIMUMSTART_TERM_WIND ? wind : 0;
  out[2] = plan->config.terms & OPTIMUMSTART_TERM_SUN ? sun : 0;
}

// ---- simulation ----

int Plan_Advance(const OptimumStart_SimContext* context, double offset, double dt, double heatFraction,
                 double* airTemp, double* masonryTemp) {
  double w[3] = {S_NAN, S_NAN, S_NAN};  // no plan: the step refuses the NaN outdoor
  OptimumStart_Plan_WeatherAt(context->plan, context->wallBase, offset + dt / 2, w);
  return OptimumStart_Plan_Step(&context->state->rates, airTemp, masonryTemp, heatFraction, w[0], w[1], w[2], dt);
}

double Plan_Simulate(const OptimumStart_SimContext* context, double start, double end, double floor, double target,
                     double check, double* reachOut, double* checkTempOut) {
  double reach = S_NAN, checkTemp = S_NAN;
  if (reachOut) *reachOut = S_NAN;
  if (checkTempOut) *checkTempOut = S_NAN;
  // A calendar can put an end years ahead: bound the walk.
  if (!std::isfinite(end) || end > OPTIMUMSTART_MAX_SIMULATION || std::isnan(start)) return S_NAN;
  double ta = context->state->airTemp, tm = context->state->masonryTemp;
  if (start < 0) start = 0;
  if (start == 0 && ta >= target) reach = 0;
  const bool checked = check > 0;
  if (!checked) checkTemp = ta;
  double s = 0;
  while (s < end) {
    double e = std::fmin(s + OPTIMUMSTART_PLAN_SLOT, end);
    if (s < start) e = std::fmin(e, start);
    if (checked && s < check) e = std::fmin(e, check);
    const double dt = e - s;
    const bool heating = s >= start;
    const double previous = ta;
    if (Plan_Advance(context, s, dt, heating ? 1.0 : 0.0, &ta, &tm) != 0) return S_NAN;
    if (!heating && std::isfinite(floor) && floor > ta) ta = floor;
    if (heating && std::isnan(reach) && ta >= target) {
      const double f = ta > previous ? s_Clamp((target - previous) / (ta - previous), 0, 1) : 1;
      reach = s + dt * f;
    }
    if (checked && e == check) checkTemp = ta;
    s = e;
  }
  if (reachOut) *reachOut = reach;
  if (checkTempOut) *checkTempOut = checkTemp;
  return ta;
}

static int s_StateUsable(const OptimumStart_PlanState* state) {
  return std::isfinite(state->airTemp) && std::isfinite(state->masonryTemp);
}

int OptimumStart_Plan_LatestStart(OptimumStart_Plan* plan, const OptimumStart_PlanState* state,
                                  uint64_t wallSeconds, const OptimumStart_LatestStartRequest* request,
                                  OptimumStart_LatestStartResult* result) {
  if (!plan || !state || !request || !result || !s_StateUsable(state)) return -1;
  const double target = request->target, floor = request->floor;
  if (!std::isfinite(request->deadline) || !std::isfinite(target) || !(request->horizon > 0)) return -1;
  const OptimumStart_SimContext ctx = {plan, state, wallSeconds};
  const double F = std::fmax(request->deadline, 0);
  const double earliest = std::fmax(F - request->horizon, 0);
  if (F > OPTIMUMSTART_MAX_SIMULATION) return -1;
  double J = std::ceil(F / OPTIMUMSTART_PLAN_SLOT);
  double L = std::fmin(std::ceil(earliest / OPTIMUMSTART_PLAN_SLOT - 1e-9), J);
  auto slot = [F](double k) { return std::fmin(OPTIMUMSTART_PLAN_SLOT * k, F); };

  double latest;
  double TL = Plan_Simulate(&ctx, slot(L), F, floor, target, 0, nullptr, nullptr);
  if (std::isnan(TL)) return -1;
  if (TL < target) {
    latest = -1;
  } else {
    double TJ = Plan_Simulate(&ctx, F, F, floor, target, 0, nullptr, nullptr);
    if (std::isnan(TJ)) return -1;
    if (TJ >= target) {
      latest = F;
    } else {
      while (J - L > 1) {
        const double mid = std::floor((L + J) / 2);
        const double T = Plan_Simulate(&ctx, slot(mid), F, floor, target, 0, nullptr, nullptr);
        if (std::isnan(T)) return -1;
        if (T >= target) {
          L = mid;
          TL = T;
        } else {
          J = mid;
          TJ = T;
        }
      }
      const double tL = slot(L), tJ = slot(J);
      const double fr = std::isnan(TJ) || !(TJ < TL) ? 0 : s_Clamp((TL - target) / (TL - TJ), 0, 1);
      latest = tL + (tJ - tL) * fr;
    }
  }
  const double simulationEnd = std::fmax(request->occupancyStart, F) + 86400;
  double margin = 0;
  if (std::isfinite(request->margin)) {
    margin = std::fmax(request->margin, 0);
  } else if (latest >= 0) {
    double reach;
    if (std::isnan(Plan_Simulate(&ctx, latest, simulationEnd, floor, target, 0, &reach, nullptr))) return -1;
    margin = std::fmax(OptimumStart_Plan_Margin(plan, state->ready, reach - latest), 0);
  }
  double planned = latest - margin;
  if (planned < earliest) planned = earliest;
  double reach, checkTemp;
  if (std::isnan(Plan_Simulate(&ctx, planned, simulationEnd, floor, target, request->occupancyStart, &reach,
                               &checkTemp)))
    return -1;
  const bool outOfReach = latest < 0;
  result->latestStart = outOfReach ? earliest - (std::isnan(reach) ? 86400 : reach - F) : latest;
  result->plannedStart = planned;
  result->requiredTime = reach - planned;
  result->reachTime = reach;
  result->occupancyTemp = reach <= request->occupancyStart ? target : checkTemp;
  result->simulationEnd = simulationEnd;
  result->late = std::isnan(reach) || (outOfReach && reach > F + OPTIMUMSTART_PLAN_SLOT) ? 1 : 0;
  return 0;
}

int OptimumStart_Plan_CoastFrom(OptimumStart_Plan* plan, const OptimumStart_PlanState* state, uint64_t wallSeconds,
                                double floor, double floorUntil, double duration, double* airOut,
                                double* masonryOut) {
  if (!plan || !state || !airOut || !masonryOut || !s_StateUsable(state)) return -1;
  if (std::isnan(duration) || duration < 0 || duration > OPTIMUMSTART_MAX_SIMULATION) return -1;
  const OptimumStart_SimContext ctx = {plan, state, wallSeconds};
  const bool held = std::isfinite(floor) && floorUntil > 0;
  double ta = state->airTemp, tm = state->masonryTemp;
  double s = 0;
  while (s < duration) {
    double e = std::fmin(s + OPTIMUMSTART_PLAN_SLOT, duration);
    if (held && s < floorUntil) e = std::fmin(e, floorUntil);
    if (Plan_Advance(&ctx, s, e - s, 0, &ta, &tm) != 0) return -1;
    if (held && e <= floorUntil && ta < floor) ta = floor;
    s = e;
  }
  *airOut = ta;
  *masonryOut = tm;
  return 0;
}

double OptimumStart_Plan_Coast(OptimumStart_Plan* plan, const OptimumStart_PlanState* state, uint64_t wallSeconds,
                               double duration) {
  double air, masonry;
  return OptimumStart_Plan_CoastFrom(plan, state, wallSeconds, S_NAN, 0, duration, &air, &masonry) == 0 ? air
                                                                                                         : S_NAN;
}

double OptimumStart_Plan_StopTime(OptimumStart_Plan* plan, const OptimumStart_PlanState* state,
                                  uint64_t wallSeconds, double holdTemp, double end, double minTemp) {
  if (!std::isfinite(minTemp) || !(end > 0)) return -1.0;
  const double coasted = OptimumStart_Plan_Coast(plan, state, wallSeconds, end);
  if (std::isnan(coasted)) return -1.0;
  if (coasted >= minTemp) return 0;
  double lo = 0, hi = end;
  for (int i = 0; i < 24 && hi - lo > 30; i++) {
    const double w = (lo + hi) / 2;
    double air, masonry;
    if (OptimumStart_Plan_CoastFrom(plan, state, wallSeconds, holdTemp, w, end, &air, &masonry) != 0) return -1.0;
    if (air >= minTemp) hi = w;
    else lo = w;
  }
  return end - hi <= 30 ? -1.0 : hi;
}

// ---- forecast cache and learning ----

void OptimumStart_Plan_RefreshForecast(OptimumStart_Plan* plan, uint64_t nowMs, uint64_t wallSeconds,
                                       const OptimumStart_PlanState* state, double outdoorTemp,
                                       uint8_t outdoorMeasured) {
  if (!plan) return;
  const bool measured = outdoorMeasured && std::isfinite(outdoorTemp);
  plan->fallbackOutdoor = measured ? outdoorTemp : (state ? state->outdoorTemp : S_NAN);
  plan->fallbackWind = state && std::isfinite(state->windSpeed) && state->windSpeed >= 0 ? state->windSpeed : 0;
  plan->fallbackSun = 0;
  plan->forecastStart = 0;
  plan->forecastCount = 0;
  if (plan->config.useForecast && plan->config.forecast && wallSeconds != 0) {
    const uint64_t first = wallSeconds - wallSeconds % 3600;
    int n = 0;
    for (; n < OPTIMUMSTART_FORECAST_HOURS; n++) {
      double o[3] = {S_NAN, S_NAN, S_NAN};
      if (plan->config.forecast(plan->config.forecastContext, first + (uint64_t)n * 3600, o) < 0 ||
          !std::isfinite(o[0]))
        break;
      plan->forecastTemp[n] = (float)o[0];
      plan->forecastWind[n] = (float)(std::isnan(o[1]) || o[1] < 0 ? plan->fallbackWind : o[1]);
      plan->forecastSun[n] = (float)s_Clamp01(o[2]);
    }
    plan->forecastCount = n;
    if (n > 0) plan->forecastStart = first;
  }
  plan->nowcastDeviation = 0;
  plan->nowcastSeconds = 0;
  double forecast;
  if (measured && wallSeconds != 0 && s_CacheCovers(plan, wallSeconds) &&
      Plan_TableAt(plan, (double)wallSeconds, &forecast, nullptr, nullptr)) {
    const int h = s_UtcHour((double)wallSeconds);
    if (plan->hourEvidence[h] >= 3600) forecast += plan->hourBias[h];
    const double d = outdoorTemp - forecast;
    if (std::fabs(d) <= 10) {
      plan->nowcastDeviation = d;
      plan->nowcastSeconds = wallSeconds;
    }
  }
  plan->noWeather = plan->forecastCount == 0 && std::isnan(plan->fallbackOutdoor) ? 1 : 0;
  plan->forecastRefreshed = 1;
  plan->forecastRefreshMs = nowMs;
}

void OptimumStart_Plan_UpdateBias(OptimumStart_Plan* plan, uint64_t nowMs, uint64_t wallSeconds, double outdoorTemp,
                                  uint8_t outdoorMeasured) {
  if (!plan || !outdoorMeasured || !std::isfinite(outdoorTemp) || wallSeconds == 0) return;
  double elapsed = 60;
  if (plan->biasStarted) {
    if (nowMs < plan->lastBiasMs) return;
    elapsed = (double)(nowMs - plan->lastBiasMs) / 1000;
    if (elapsed < 60) return;
    elapsed = std::fmin(elapsed, 900);
  }
  double forecast;
  if (!s_CacheCovers(plan, wallSeconds) || !Plan_TableAt(plan, (double)wallSeconds, &forecast, nullptr, nullptr) ||
      !std::isfinite(forecast))
    return;
  plan->biasStarted = 1;
  plan->lastBiasMs = nowMs;
  const double d = outdoorTemp - forecast;
  if (std::fabs(d) > 10) return;
  const int h = s_UtcHour((double)wallSeconds);
  const double evidence = plan->hourEvidence[h] + elapsed;
  plan->hourBias[h] = (float)(plan->hourBias[h] + (d - plan->hourBias[h]) * elapsed / std::fmin(evidence, 25200));
  plan->hourEvidence[h] = (float)std::fmin(evidence, 25200);
}

double OptimumStart_Plan_Margin(const OptimumStart_Plan* plan, int modelReady, double requiredTime) {
  if (!plan || !plan->config.learnedMargin) return 0;
  if (!modelReady) return 3600;
  const int n = std::min<int>(plan->heatupCount, OPTIMUMSTART_HEATUP_RING);
  if (n < 5 || !std::isfinite(requiredTime)) return 1800;
  double v[OPTIMUMSTART_HEATUP_RING];
  for (int i = 0; i < n; i++) v[i] = plan->heatupErrors[i];
  std::sort(v, v + n);
  const double position = (n - 1) * plan->config.confidence;
  const int i = (int)position;
  const double q = i + 1 < n ? v[i] + (v[i + 1] - v[i]) * (position - i) : v[n - 1];
  return s_Clamp(q * std::fmax(requiredTime, 0), 0, 10800);
}

void OptimumStart_Plan_RecordHeatup(OptimumStart_Plan* plan, double predicted, double actual) {
  if (!plan || !std::isfinite(predicted) || !std::isfinite(actual) || predicted < 1800 || actual < 0) return;
  const uint8_t at = plan->heatupNext % OPTIMUMSTART_HEATUP_RING;
  plan->heatupErrors[at] = (float)s_Clamp((actual - predicted) / predicted, -1, 3);
  plan->heatupNext = (uint8_t)((at + 1) % OPTIMUMSTART_HEATUP_RING);
  if (plan->heatupCount < OPTIMUMSTART_HEATUP_RING) plan->heatupCount++;
}

// ---- sun ----

double OptimumStart_SunElevation(double latitude, double longitude, uint64_t wallSeconds) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return S_NAN;
  const double rad = M_PI / 180;
  const double n = (double)wallSeconds / 86400 - 10957.5;
  const double g = std::fmod(357.529 + 0.98560028 * n, 360) * rad;
  const double q = std::fmod(280.459 + 0.98564736 * n, 360);
  const double lambda = (q + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g)) * rad;
  const double epsilon = (23.439 - 0.00000036 * n) * rad;
  const double alpha = std::atan2(std::cos(epsilon) * std::sin(lambda), std::cos(lambda));
  const double delta = std::asin(std::sin(epsilon) * std::sin(lambda));
  const double sidereal = std::fmod(18.697374558 + 24.06570982441908 * n, 24);
  const double H = (15 * sidereal + longitude) * rad - alpha;
  const double phi = latitude * rad;
  const double s = s_Clamp(std::cos(phi) * std::cos(delta) * std::cos(H) + std::sin(phi) * std::sin(delta), -1, 1);
  return std::asin(s) / rad;
}
