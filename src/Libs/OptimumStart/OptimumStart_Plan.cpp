// The planner's decision at every tick of the optimum start block, and its
// learning in the model file's "POSP" block.
#include <cmath>
#include <cstring>

#include "Memory.h"
#include "OptimumStart/OptimumStart_Plan.h"

static const double S_NAN = std::nan("");

static double s_Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

void OptimumStart_Plan_DefaultConfig(OptimumStart_PlanConfig* config) {
  if (!config) return;
  std::memset(config, 0, sizeof *config);
  config->readyBefore = 3600;
  config->learnedMargin = 1;
  config->confidence = 0.9;
  config->minSwitch = 900;
  config->maxPreheat = 48;
  config->earlyStopDrop = 0;
  config->maxPauses = 0;
  config->useForecast = 1;
  config->terms = 0;
}

void OptimumStart_Plan_ResetLearned(OptimumStart_Plan* plan) {
  if (!plan) return;
  std::memset(plan->hourBias, 0, sizeof plan->hourBias);
  std::memset(plan->hourEvidence, 0, sizeof plan->hourEvidence);
  std::memset(plan->heatupErrors, 0, sizeof plan->heatupErrors);
  plan->heatupCount = 0;
  plan->heatupNext = 0;
  plan->lifetimePauses = 0;
}

int OptimumStart_Plan_Initialize(OptimumStart_Plan* plan, const OptimumStart_PlanConfig* config) {
  if (!plan) return -1;
  std::memset(plan, 0, sizeof *plan);
  if (config) plan->config = *config;
  else OptimumStart_Plan_DefaultConfig(&plan->config);
  OptimumStart_PlanConfig* c = &plan->config;
  if (std::isnan(c->readyBefore) || c->readyBefore < 0) c->readyBefore = 3600;
  if (std::isnan(c->confidence)) c->confidence = 0.9;
  c->confidence = s_Clamp(c->confidence, 0.5, 0.99);
  if (std::isnan(c->minSwitch) || c->minSwitch < 0) c->minSwitch = 900;
  if (std::isnan(c->maxPreheat)) c->maxPreheat = 48;
  c->maxPreheat = s_Clamp(c->maxPreheat, 1, 72);
  if (std::isnan(c->earlyStopDrop) || c->earlyStopDrop < 0) c->earlyStopDrop = 0;
  if (c->maxPauses < 0) c->maxPauses = 0;
  if (c->maxPauses > 255) c->maxPauses = 255;
  c->terms &= OPTIMUMSTART_TERM_WIND | OPTIMUMSTART_TERM_SUN;
  OptimumStart_Plan_ResetLearned(plan);
  plan->mode = 0;
  plan->replanInterval = 60;
  plan->fallbackOutdoor = S_NAN;
  plan->fallbackWind = 0;
  plan->fallbackSun = 0;
  plan->requiredOut = S_NAN;
  plan->stopTime = -1.0;
  return 0;
}

// ---- "POSP" ----

static void Plan_Put32(uint8_t* p, uint32_t v) { Memory_UInt32ToBufferLE(&v, p); }

static uint32_t Plan_Get32(const uint8_t* p) {
  uint32_t v;
  Memory_ParseUInt32LE(p, &v);
  return v;
}

static void s_PutFloats(uint8_t* p, const float* v, int n) {
  for (int i = 0; i < n; i++) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    Plan_Put32(p + 4 * i, bits);
  }
}

static void s_GetFloats(const uint8_t* p, float* v, int n) {
  for (int i = 0; i < n; i++) {
    const uint32_t bits = Plan_Get32(p + 4 * i);
    std::memcpy(&v[i], &bits, 4);
  }
}

static int32_t Plan_ExtSize(void* context) { return context ? OPTIMUMSTART_POSP_SIZE : -1; }

static int Plan_ExtWrite(void* context, uint8_t* b, uint32_t length) {
  const OptimumStart_Plan* plan = static_cast<const OptimumStart_Plan*>(context);
  if (!plan || !b || length != OPTIMUMSTART_POSP_SIZE) return -1;
  std::memset(b, 0, length);
  std::memcpy(b, "POSP", 4);
  b[4] = 1;
  s_PutFloats(b + 8, plan->hourBias, 24);
  s_PutFloats(b + 104, plan->hourEvidence, 24);
  s_PutFloats(b + 200, plan->heatupErrors, OPTIMUMSTART_HEATUP_RING);
  b[280] = plan->heatupCount;
  b[281] = plan->heatupNext;
  Plan_Put32(b + 284, plan->lifetimePauses);
  return 0;
}

static int Plan_ExtRead(void* context, const uint8_t* b, uint32_t length) {
  OptimumStart_Plan* plan = static_cast<OptimumStart_Plan*>(context);
  if (!plan || !b || length != OPTIMUMSTART_POSP_SIZE) return -1;
  if (std::memcmp(b, "POSP", 4) != 0 || b[4] != 1 || b[5] != 0) return -1;
  if (b[280] > OPTIMUMSTART_HEATUP_RING || b[281] >= OPTIMUMSTART_HEATUP_RING) return -1;
  float bias[24], evidence[24], errors[OPTIMUMSTART_HEATUP_RING];
  s_GetFloats(b + 8, bias, 24);
  s_GetFloats(b + 104, evidence, 24);
  s_GetFloats(b + 200, errors, OPTIMUMSTART_HEATUP_RING);
  for (int i = 0; i < 24; i++) {
    if (!std::isfinite(bias[i]) || std::fabs(bias[i]) > 10) return -1;
    if (!std::isfinite(evidence[i]) || evidence[i] < 0) return -1;
  }
  for (int i = 0; i < OPTIMUMSTART_HEATUP_RING; i++)
    if (!std::isfinite(errors[i])) return -1;
  std::memcpy(plan->hourBias, bias, sizeof bias);
  std::memcpy(plan->hourEvidence, evidence, sizeof evidence);
  std::memcpy(plan->heatupErrors, errors, sizeof errors);
  plan->heatupCount = b[280];
  plan->heatupNext = b[281];
  plan->lifetimePauses = Plan_Get32(b + 284);
  return 0;
}

void OptimumStart_Plan_Extension(OptimumStart_Plan* plan, OptimumStart_ModelExtension* hooks) {
  if (!hooks) return;
  hooks->context = plan;
  hooks->size = Plan_ExtSize;
  hooks->write = Plan_ExtWrite;
  hooks->read = Plan_ExtRead;
}

// ---- state ----

void OptimumStart_Plan_StateFromModel(const OptimumStart_Model* model, OptimumStart_PlanState* state) {
  if (!model || !state) return;
  std::memset(state, 0, sizeof *state);
  state->ready = (uint8_t)OptimumStart_Model_IsReady(model);
  if (state->ready) {
    double p[16];
    OptimumStart_Model_GetParams(model, p);
    std::memcpy(&state->rates, p, sizeof state->rates);
  } else {
    OptimumStart_Defaults_Rates(&model->installer, &state->rates);
  }
  OptimumStart_Model_GetState(model, &state->airTemp, &state->masonryTemp);
  state->outdoorTemp = model->lastOutdoor;
  state->windSpeed = model->lastWind;
  state->solarProxy = model->lastSun;
}

// ---- decision ----

static void Plan_SetMode(OptimumStart_Plan* plan, int32_t mode, uint64_t now) {
  if (plan->mode == mode) return;
  plan->mode = mode;
  plan->modeChanged = 1;
  plan->modeChangeMs = now;
  plan->modeChanges++;
}

static double s_AgeSeconds(uint64_t now, uint64_t then) { return now >= then ? (double)(now - then) / 1000 : 0; }

static void s_StorePlan(OptimumStart_Plan* plan, const OptimumStart_LatestStartResult* r, uint64_t now) {
  plan->plan = *r;
  plan->planValid = 1;
  plan->planMs = now;
}

// The heat-up a plan predicts: its required time, else the simulation end less
// the planned start when positive.
static double s_PlannedHeatup(const OptimumStart_LatestStartResult* r) {
  if (!std::isnan(r->requiredTime)) return r->requiredTime;
  const double d = r->simulationEnd - r->plannedStart;
  return d > 0 ? d : S_NAN;
}

static void s_Closing(const OptimumStart_Plan* plan, double demand, OptimumStart_PlanOutput* out) {
  out->mode = plan->mode;
  out->preheating = plan->mode == 1;
  out->earlyStopMode = plan->mode == 2;
  out->heatDemand = plan->mode == 1 ? 100 : (plan->mode == 2 ? 0 : demand);
  out->pausesTotal = plan->pausesTotal;
  out->modeChanges = plan->modeChanges;
  out->stopAt = plan->stopAt;
  out->noWeather = plan->noWeather;
}

int OptimumStart_Plan_WorkState(OptimumStart_Plan* plan, const OptimumStart_PlanState* state,
                                const OptimumStart_PlanInput* in, OptimumStart_PlanOutput* out) {
  if (!plan || !state || !in || !out) return -1;
  const OptimumStart_PlanConfig* c = &plan->config;
  const uint64_t now = in->nowMs;

  // 1. defaults
  std::memset(out, 0, sizeof *out);
  out->timeToStart = out->requiredTime = out->lateness = out->occupancyTemp = out->margin = S_NAN;
  out->stopAt = out->masonryTemp = out->masonryTimeConstant = out->heatupRateAt10K = S_NAN;
  out->requiredOut = out->occupancyLateness = S_NAN;
  out->timeToStop = -1.0;
  const double demand = std::isnan(in->heatDemand) ? 0 : s_Clamp(in->heatDemand, 0, 100);
  out->heatDemand = demand;
  out->modelReady = state->ready;
  const double target = in->bookedSetpoint - 0.2;
  const double floor = std::isfinite(in->currentSetpoint) ? in->currentSetpoint : S_NAN;
  const double horizon = c->maxPreheat * 3600;

  // 2. usable inputs
  const bool usable = std::isfinite(in->indoorTemp) && std::isfinite(in->bookedSetpoint) &&
                      std::isfinite(state->airTemp) && std::isfinite(state->masonryTemp);
  if (!in->complete || !usable) {
    Plan_SetMode(plan, 0, now);
    plan->recording = plan->planValid = plan->committed = 0;
    plan->earlyStopActive = plan->wasOccupied = plan->stopValid = 0;
    plan->requiredOut = S_NAN;
    if (plan->lastOptimize || plan->lastEarlyStop) {
      plan->outputsChanged = 1;
      plan->outputsChangeMs = now;
    }
    plan->lastOptimize = plan->lastEarlyStop = 0;
    out->unusable = !usable;
    out->committed = 0;
    s_Closing(plan, demand, out);
    return 0;
  }

  // 3. weather
  const bool measured = std::isfinite(in->outdoorTemp) && in->outdoorMeasured;
  OptimumStart_Plan_UpdateBias(plan, now, in->wallSeconds, in->outdoorTemp, measured);
  if (!plan->forecastRefreshed || now < plan->forecastRefreshMs || now - plan->forecastRefreshMs >= 900000)
    OptimumStart_Plan_RefreshForecast(plan, now, in->wallSeconds, state, in->outdoorTemp, in->outdoorMeasured);

  // 4. occupancy
  const bool unknown = std::isnan(in->timeToNext) || std::isnan(in->timeToEnd);
  const double timeToNext = unknown ? 0 : in->timeToNext;
  const double timeToEnd = unknown ? S_NAN : in->timeToEnd;
  const bool occupied = unknown || (timeToNext <= 0 && timeToEnd > 0);
  const bool startKnown = !unknown && timeToNext > 0 && timeToNext < 2592000;

  // 5. switch permissions
  const bool modeMay = plan->modeChanges == 0 || s_AgeSeconds(now, plan->modeChangeMs) >= c->minSwitch;
  const bool outputsMay = !plan->outputsChanged || s_AgeSeconds(now, plan->outputsChangeMs) >= c->minSwitch;
  const bool blocked = !modeMay || !outputsMay;

  // 6. new occupancy
  if (startKnown) {
    const double occupancyMs = (double)now + timeToNext * 1000;
    if (!(plan->occupancyMs > 0) || std::fabs(occupancyMs - plan->occupancyMs) > 1800000) {
      plan->occupancyMs = occupancyMs;
      plan->planValid = 0;
      plan->stopAt = 0;
      plan->earlyStopped = plan->pausesThisOccupancy = plan->reached = plan->earlyStopActive = 0;
      if (plan->mode != 1) plan->committed = 0;
    }
  } else if (!occupied) {
    plan->committed = 0;
  }
  double planAge = plan->planValid ? s_AgeSeconds(now, plan->planMs) : 1e18;

  // 7. the request
  OptimumStart_LatestStartRequest request = {timeToNext - c->readyBefore, timeToNext, target, floor, horizon,
                                             S_NAN};
  const double deadline = request.deadline;
  OptimumStart_LatestStartResult result;

  if (plan->mode == 1) {
    // 8. preheating
    const double heatupAge = s_AgeSeconds(now, plan->heatupStartMs);
    if (in->indoorTemp >= target) {
      if (!blocked) {
        if (plan->recording) OptimumStart_Plan_RecordHeatup(plan, plan->predictedHeatup, heatupAge);
        plan->recording = 0;
        plan->reached = 1;
        Plan_SetMode(plan, 0, now);
      }
    } else if (!startKnown) {
      if (!blocked) {
        if (plan->recording && occupied && heatupAge > plan->predictedHeatup)
          OptimumStart_Plan_RecordHeatup(plan, plan->predictedHeatup, heatupAge);
        plan->recording = 0;
        Plan_SetMode(plan, 0, now);
      }
    } else if (planAge >= 60) {
      OptimumStart_LatestStartRequest replan = request;
      replan.floor = S_NAN;
      replan.margin = 0;
      if (OptimumStart_Plan_LatestStart(plan, state, in->wallSeconds, &replan, &result) == 0) {
        s_StorePlan(plan, &result, now);
        planAge = 0;
      }
      const OptimumStart_SimContext ctx = {plan, state, in->wallSeconds};
      const double x = std::fmax(deadline - plan->marginAtStart, 1800);
      double reach;
      Plan_Simulate(&ctx, 1800, x, S_NAN, target, 0, &reach, nullptr);
      if (!std::isnan(reach) && !blocked && plan->pausesThisOccupancy < c->maxPauses) {
        plan->pausesThisOccupancy++;
        plan->pausesTotal++;
        plan->lifetimePauses++;
        plan->recording = plan->committed = plan->planValid = 0;
        Plan_SetMode(plan, 0, now);
      }
    }
  } else if (plan->mode == 2) {
    // 9. early stop
    if (occupied) {
      if (in->indoorTemp < in->bookedSetpoint - c->earlyStopDrop - 0.3 && !blocked) {
        Plan_SetMode(plan, 0, now);
        plan->earlyStopActive = plan->stopValid = 0;
      }
    } else if (!blocked) {
      Plan_SetMode(plan, 0, now);
      plan->earlyStopActive = 0;
    }
  } else if (startKnown) {
    // 10. planning
    if (deadline - horizon - 10800 - 7200 > 0) {
      plan->planValid = 0;
      out->timeToStart = deadline - horizon;
    } else {
      const bool fresh = planAge < plan->replanInterval;
      const bool due = plan->planValid && plan->plan.plannedStart - planAge <= 0;
      if (planAge >= 60 && (!fresh || due) &&
          OptimumStart_Plan_LatestStart(plan, state, in->wallSeconds, &request, &result) == 0) {
        s_StorePlan(plan, &result, now);
        planAge = 0;
        plan->marginApplied = result.late ? 0 : result.latestStart - result.plannedStart;
        plan->replanInterval = s_Clamp(result.plannedStart * 0.125, 60, 900);
      }
    }
    if (plan->reached) plan->committed = 1;
    if (plan->planValid) {
      const double left = plan->plan.plannedStart - planAge;
      bool startDue = left <= 0;
      bool outputsPermit = outputsMay;
      if (plan->lastOptimize && c->minSwitch >= left) {
        startDue = true;
        outputsPermit = true;
      }
      if (startDue) {
        if (state->airTemp < target && target > in->indoorTemp && modeMay) {
          if (outputsPermit) {
            Plan_SetMode(plan, 1, now);
            plan->committed = 1;
            plan->marginAtStart = plan->marginApplied;
            plan->heatupStartMs = now;
            plan->predictedHeatup = s_PlannedHeatup(&plan->plan);
            plan->requiredOut = plan->predictedHeatup;
            plan->recording = !plan->plan.late && planAge < 90 && left <= 0;
          }
        } else if (target <= in->indoorTemp && outputsPermit) {
          plan->committed = 1;
        }
      }
    }
  } else if (occupied && !unknown && c->earlyStopDrop > 0) {
    // 11. optimum stop, re-evaluated every 60 s once per occupancy within its last day
    if (!plan->earlyStopped && timeToEnd <= 86400 && planAge >= 60) {
      plan->planValid = 1;
      plan->planMs = now;
      plan->plan.plannedStart = 1e18;
      const double limit = in->bookedSetpoint - c->earlyStopDrop;
      bool ruledOut = false;
      const double following = in->timeToFollowing;
      if (std::isfinite(following) && following > timeToEnd) {
        OptimumStart_LatestStartRequest next = {following - timeToEnd - c->readyBefore, following - timeToEnd,
                                                in->bookedSetpoint - 0.2, floor, horizon, S_NAN};
        // A following occupancy whose earliest start lies beyond minSwitch of the
        // end cannot rule the stop out; its plan (up to years ahead) is skipped.
        if (next.deadline - horizon <= c->minSwitch) {
          OptimumStart_PlanState atEnd = *state;
          if (OptimumStart_Plan_CoastFrom(plan, state, in->wallSeconds, S_NAN, 0, timeToEnd, &atEnd.airTemp,
                                          &atEnd.masonryTemp) == 0) {
            const uint64_t wallAtEnd = in->wallSeconds ? in->wallSeconds + (uint64_t)timeToEnd : 0;
            OptimumStart_LatestStartResult r;
            if (OptimumStart_Plan_LatestStart(plan, &atEnd, wallAtEnd, &next, &r) == 0 &&
                r.plannedStart <= c->minSwitch)
              ruledOut = true;
          }
        }
      }
      const double endTemp = OptimumStart_Plan_Coast(plan, state, in->wallSeconds, timeToEnd);
      plan->stopTime = ruledOut ? -1.0
                                : OptimumStart_Plan_StopTime(plan, state, in->wallSeconds, in->bookedSetpoint,
                                                             timeToEnd, limit);
      plan->stopComputedMs = now;
      plan->stopValid = 1;
      if (!ruledOut && std::isfinite(endTemp) && endTemp >= limit && in->indoorTemp >= limit && !blocked) {
        Plan_SetMode(plan, 2, now);
        plan->earlyStopped = plan->earlyStopActive = 1;
        plan->stopAt = timeToEnd;
      }
    }
  }
  if (!startKnown && !occupied) {
    plan->lateness = 0;
    plan->requiredOut = S_NAN;
    plan->stopValid = 0;
    plan->stopTime = -1.0;
  }

  // 12. plan outputs
  if (plan->planValid && startKnown) {
    const bool preheating = plan->mode == 1;
    const OptimumStart_LatestStartResult* p = &plan->plan;
    out->timeToStart = preheating ? 0 : std::fmax(p->plannedStart - planAge, 0);
    out->requiredTime = preheating ? plan->predictedHeatup : p->requiredTime;
    out->late = p->late;
    const double past = p->reachTime - planAge - deadline;
    plan->lateness = p->late && std::isnan(p->reachTime) ? 1440 : (p->late && past > 0 ? past / 60 : 0);
    out->lateness = plan->lateness;
    out->occupancyTemp = p->occupancyTemp;
    out->margin = preheating ? plan->marginAtStart : plan->marginApplied;
    if (!preheating && !plan->committed) plan->requiredOut = s_PlannedHeatup(p);
  } else if (!plan->planValid) {
    plan->requiredOut = S_NAN;
  }

  // 13. entering an occupancy
  if (occupied && !plan->wasOccupied) {
    plan->willReachOccupancy = in->indoorTemp >= in->bookedSetpoint - 1.0;
    plan->occupancyLateness = plan->willReachOccupancy ? 0 : plan->lateness;
  }
  plan->wasOccupied = occupied;

  // 14. outputs
  const uint8_t optimize = plan->committed || occupied;
  const uint8_t earlyStop = plan->earlyStopActive && occupied;
  if (optimize != plan->lastOptimize || earlyStop != plan->lastEarlyStop) {
    plan->outputsChanged = 1;
    plan->outputsChangeMs = now;
  }
  plan->lastOptimize = optimize;
  plan->lastEarlyStop = earlyStop;
  out->optimize = optimize;
  out->earlyStop = earlyStop;
  out->willReach = occupied ? plan->willReachOccupancy : (startKnown && plan->planValid ? !plan->plan.late : 1);
  if (occupied) out->occupancyLateness = plan->willReachOccupancy ? 0 : plan->occupancyLateness;
  out->requiredOut = startKnown || occupied ? plan->requiredOut : S_NAN;
  if (occupied && !unknown && c->earlyStopDrop > 0) {
    if (plan->earlyStopped) out->timeToStop = 0;
    else if (plan->stopValid && plan->stopTime >= 0)
      out->timeToStop = std::fmax(plan->stopTime - s_AgeSeconds(now, plan->stopComputedMs), 0);
  }
  out->occupied = occupied;
  out->occupancyUnknown = unknown;
  out->startKnown = startKnown;
  out->committed = plan->committed;
  s_Closing(plan, demand, out);
  return 0;
}

int OptimumStart_Plan_Work(OptimumStart_Plan* plan, const OptimumStart_Model* model,
                           const OptimumStart_PlanInput* input, OptimumStart_PlanOutput* output) {
  if (!plan || !model || !input || !output) return -1;
  OptimumStart_PlanState state;
  OptimumStart_Plan_StateFromModel(model, &state);
  if (!model->hasState) state.airTemp = state.masonryTemp = input->indoorTemp;
  OptimumStart_Plan_WorkState(plan, &state, input, output);
  output->masonryTemp = state.masonryTemp;
  OptimumStart_Diagnostics d;
  std::memset(&d, 0, sizeof d);
  OptimumStart_Model_GetDiagnostics(model, &d);
  output->masonryTimeConstant = d.masonryTimeConstant;
  output->heatupRateAt10K = d.heatupRate10K;
  return 0;
}
