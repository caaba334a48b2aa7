// PredictiveOptimumStart: feeds every tick's measurements to the learned thermal
// model of its building (the file "POS/<block uuid>.pos") and asks the optimum
// start planner when heating must start before the next occupancy and when it
// may stop before its end. Outdoor conditions come from the inputs or, as a
// weather user, from the forecast store. A block without a uuid keeps no model
// file.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "Logics/Blocks/LogicClamp.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Blocks/Scheduling/PredictiveOptimumStart.h"
#include "Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Logics/Logic.h"
#include "OLog/OLog.h"
#include "OptimumStart/OptimumStart_Model.h"
#include "OptimumStart/OptimumStart_Plan.h"
#include "OptimumStart/OptimumStart_WeatherForecast.h"
#include "Weather/Weather.h"
#include "portability.h"

#define POS_STATUS_MAX 95

namespace {

Logics_ConfigReader s_ConfigReader = NULL;

struct LogicsPredictiveOptimumStart {
  void* timeToNext;
  void* timeToEnd;
  void* bookedSetpoint;
  void* indoorTemp;
  void* heatDemand;
  void* outdoorTemp;
  void* currentSetpoint;
  void* heatPower;
  void* timeToFollowing;
  void* reset;
  uint8_t optimize;
  uint8_t earlyStop;
  uint8_t willReach;
  uint8_t modelReady;
  double timeToStart;
  double timeToStop;
  double requiredTime;
  double lateness;
  double masonryTemp;
  wString status;
  double installedPower;
  uint8_t useWind;
  uint8_t useSun;
  uint8_t useForecast;
  double location[2];  // latitude, longitude; NaN without
  OptimumStart_Model* model;
  OptimumStart_Plan* plan;
  uint8_t weatherUser;
  uint8_t lastReset;
  double lastSetpoint;  // the last usable current setpoint
  OptimumStart_PlanOutput out;
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "TimeToNext", offsetof(LogicsPredictiveOptimumStart, timeToNext)},
    {LOGIC_PORT_DEC, "TimeToEnd", offsetof(LogicsPredictiveOptimumStart, timeToEnd)},
    {LOGIC_PORT_DEC, "BookedSetpoint", offsetof(LogicsPredictiveOptimumStart, bookedSetpoint)},
    {LOGIC_PORT_DEC, "IndoorTemp", offsetof(LogicsPredictiveOptimumStart, indoorTemp)},
    {LOGIC_PORT_DEC, "HeatDemand", offsetof(LogicsPredictiveOptimumStart, heatDemand)},
    {LOGIC_PORT_DEC, "OutdoorTemp", offsetof(LogicsPredictiveOptimumStart, outdoorTemp)},
    {LOGIC_PORT_DEC, "CurrentSetpoint", offsetof(LogicsPredictiveOptimumStart, currentSetpoint)},
    {LOGIC_PORT_DEC, "HeatPower", offsetof(LogicsPredictiveOptimumStart, heatPower)},
    {LOGIC_PORT_DEC, "TimeToFollowing", offsetof(LogicsPredictiveOptimumStart, timeToFollowing)},
    {LOGIC_PORT_BOOL, "Reset", offsetof(LogicsPredictiveOptimumStart, reset)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Optimize", offsetof(LogicsPredictiveOptimumStart, optimize)},
    {LOGIC_PORT_BOOL, "EarlyStop", offsetof(LogicsPredictiveOptimumStart, earlyStop)},
    {LOGIC_PORT_BOOL, "WillReach", offsetof(LogicsPredictiveOptimumStart, willReach)},
    {LOGIC_PORT_BOOL, "ModelReady", offsetof(LogicsPredictiveOptimumStart, modelReady)},
    {LOGIC_PORT_DEC, "TimeToStart", offsetof(LogicsPredictiveOptimumStart, timeToStart)},
    {LOGIC_PORT_DEC, "TimeToStop", offsetof(LogicsPredictiveOptimumStart, timeToStop)},
    {LOGIC_PORT_DEC, "RequiredTime", offsetof(LogicsPredictiveOptimumStart, requiredTime)},
    {LOGIC_PORT_DEC, "Lateness", offsetof(LogicsPredictiveOptimumStart, lateness)},
    {LOGIC_PORT_DEC, "MasonryTemp", offsetof(LogicsPredictiveOptimumStart, masonryTemp)},
    {LOGIC_PORT_STRING, "Status", offsetof(LogicsPredictiveOptimumStart, status)},
};

const double kNaN = std::nan("");

// The value of a connected, finite input: 1 and *out.
int s_Finite(const void* slot, double* out) {
  if (!slot) return 0;
  const double v = LogicPort_Dec(slot);
  if (!std::isfinite(v)) return 0;
  *out = v;
  return 1;
}

double s_OrNaN(const void* slot) { return slot ? LogicPort_Dec(slot) : kNaN; }

// "%d min" or "%d h %d min", minutes rounded up, at most 99999.
void s_Duration(char* out, size_t size, double seconds) {
  int minutes = 0;
  if (seconds > 0) minutes = (int)LogicClamp_Int64(std::ceil(seconds / 60.0), 0, 99999);
  if (minutes < 60) snprintf(out, size, "%d min", minutes);
  else snprintf(out, size, "%d h %d min", minutes / 60, minutes % 60);
}

void s_SetStatus(LogicsPredictiveOptimumStart* p, const char* text) {
  char cut[POS_STATUS_MAX + 1];
  const size_t n = strnlen(text, POS_STATUS_MAX);
  memcpy(cut, text, n);
  cut[n] = 0;
  if (strcmp(LogicPort_Text(&p->status), cut) != 0) wString_Set(&p->status, cut);
}

void s_Status(LogicsPredictiveOptimumStart* p) {
  const OptimumStart_PlanOutput* o = &p->out;
  char text[128], a[24], b[24];
  s_Duration(a, sizeof a, p->timeToStart);
  s_Duration(b, sizeof b, p->lateness);
  if (o->occupancyUnknown) snprintf(text, sizeof text, "Occupancy unknown");
  else if (o->occupied && o->earlyStop) snprintf(text, sizeof text, "Early stop");
  else if (o->occupied) snprintf(text, sizeof text, "Booked");
  else if (o->optimize && o->willReach) snprintf(text, sizeof text, "Optimizing");
  else if (o->optimize) snprintf(text, sizeof text, "Late by %s", b);
  else if (p->timeToStart >= 0 && o->willReach && o->modelReady) snprintf(text, sizeof text, "Start in %s", a);
  else if (p->timeToStart >= 0 && o->willReach) snprintf(text, sizeof text, "Learning, start in %s", a);
  else if (p->timeToStart >= 0) snprintf(text, sizeof text, "Start in %s, late by %s", a, b);
  else if (o->modelReady) snprintf(text, sizeof text, "No booking");
  else snprintf(text, sizeof text, "Learning");
  s_SetStatus(p, text);
}

// The planner's pass without usable inputs: it ages its state, the outputs go safe.
void s_Missing(LogicsPredictiveOptimumStart* p, const char* port, uint64_t nowMs, uint64_t wall) {
  OptimumStart_PlanInput in = {};
  in.nowMs = nowMs;
  in.wallSeconds = wall;
  in.indoorTemp = in.outdoorTemp = in.bookedSetpoint = in.currentSetpoint = kNaN;
  in.timeToNext = in.timeToEnd = in.timeToFollowing = kNaN;
  in.heatDemand = 0;
  in.complete = 0;
  OptimumStart_Plan_Work(p->plan, p->model, &in, &p->out);
  p->optimize = p->earlyStop = p->willReach = p->modelReady = 0;
  p->timeToStart = p->timeToStop = p->requiredTime = -1;
  p->lateness = 0;
  double air = kNaN, masonry = kNaN;
  OptimumStart_Model_GetState(p->model, &air, &masonry);
  if (p->model->hasState && std::isfinite(masonry)) p->masonryTemp = masonry;
  char text[128];
  snprintf(text, sizeof text, "Missing input: %s", port);
  s_SetStatus(p, text);
}

void s_ReadLocation(LogicsPredictiveOptimumStart* p) {
  json_t* config = NULL;
  if (s_ConfigReader && s_ConfigReader(&config) == 0 && config) {
    const double lat = JSON_getDouble(config, "location/lat", 0, NULL);
    const double lon = JSON_getDouble(config, "location/lon", 0, NULL);
    if (lat != 0 && lon != 0 && std::isfinite(lat) && std::isfinite(lon)) {
      p->location[0] = lat;
      p->location[1] = lon;
    }
  }
  json_decref(config);
  if (std::isnan(p->location[0])) OLOG_WRN("Logics", "UseSun: no location in the configuration, no solar gain");
}

}  // namespace

void Logics_PredictiveOptimumStart_SetConfigReader(Logics_ConfigReader reader) { s_ConfigReader = reader; }

void Logics_PredictiveOptimumStart_Parts(void* instance, OptimumStart_Model** model, OptimumStart_Plan** plan) {
  LogicsPredictiveOptimumStart* p = static_cast<LogicsPredictiveOptimumStart*>(instance);
  if (model) *model = p ? p->model : NULL;
  if (plan) *plan = p ? p->plan : NULL;
}

static int Logics_PredictiveOptimumStart_GetInputPtr(void* instance, const char* type, const char* name,
                                                     void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_PredictiveOptimumStart_GetOutputPtr(void* instance, const char* type, const char* name,
                                                      void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_PredictiveOptimumStart_Work(void* instance, double now, int32_t) {
  LogicsPredictiveOptimumStart* p = static_cast<LogicsPredictiveOptimumStart*>(instance);
  const uint64_t nowMs = now > 0 ? Numeric_DoubleToUInt64(now * 1000) : 0;
  const uint64_t wall = g_SystemTimeMS_IsSet ? SystemTime() : 0;
  if (p->reset) {
    const uint8_t reset = LogicPort_IsTrue(p->reset);
    if (reset && !p->lastReset) {
      OptimumStart_Model_Reset(p->model);
      OptimumStart_Plan_ResetLearned(p->plan);
    }
    p->lastReset = reset;
  }
  double booked, indoor, demand;
  const char* missing = !p->timeToNext                           ? "TimeToNext"
                        : !p->timeToEnd                          ? "TimeToEnd"
                        : !s_Finite(p->bookedSetpoint, &booked) ? "BookedSetpoint"
                        : !s_Finite(p->indoorTemp, &indoor)     ? "IndoorTemp"
                        : !s_Finite(p->heatDemand, &demand)     ? "HeatDemand"
                                                                 : NULL;
  if (missing) {
    s_Missing(p, missing, nowMs, wall);
    return;
  }
  double power;
  if (s_Finite(p->heatPower, &power) && p->installedPower > 0)
    demand = std::fmin(100.0, std::fmax(0.0, power / p->installedPower * 100.0));

  // Outdoor conditions: the input, else the forecast store.
  double outdoor = kNaN;
  uint8_t measured = 0, outdoorFresh = 0;
  const uint8_t fresh = p->weatherUser && Weather_IsFresh() == 1;
  if (s_Finite(p->outdoorTemp, &outdoor)) {
    measured = outdoorFresh = 1;
  } else if (p->weatherUser) {
    float value;
    const int rc = Weather_GetValueAt(WEATHER_TEMPERATURE, 0, 0, &value);
    if (rc >= 0) {
      outdoor = value;
      outdoorFresh = rc == 0 && fresh;
    }
  }
  const uint8_t weatherGood = (p->useWind || p->useSun) ? fresh : 1;
  double wind = kNaN, solar = kNaN;
  float value;
  if (p->useWind && p->weatherUser && Weather_GetValueAt(WEATHER_WIND_SPEED, 0, 0, &value) >= 0) wind = value;
  if (p->useSun && p->weatherUser && wall && Weather_GetValueAt(WEATHER_CLOUD_COVER, 0, 0, &value) >= 0)
    solar = OptimumStart_SolarProxy(value / 100.0, OptimumStart_SunElevation(p->location[0], p->location[1], wall));

  const double timeToNext = LogicPort_Dec(p->timeToNext);
  const double timeToEnd = LogicPort_Dec(p->timeToEnd);
  OptimumStart_Sample sample = {nowMs, wall,  indoor, outdoor,    outdoorFresh, wind,
                                solar, weatherGood, demand, timeToNext, timeToEnd};
  OptimumStart_Model_Step(p->model, &sample);

  double current;
  if (p->optimize) {
    current = p->currentSetpoint ? p->lastSetpoint : kNaN;
  } else if (p->currentSetpoint) {
    current = LogicPort_Dec(p->currentSetpoint);
    if (std::isfinite(current)) p->lastSetpoint = current;
  } else {
    current = indoor;
  }
  OptimumStart_PlanInput in = {nowMs,     wall,       indoor,    measured ? outdoor : kNaN,
                               measured,  booked,     current,   timeToNext,
                               timeToEnd, demand,     1,         s_OrNaN(p->timeToFollowing)};
  OptimumStart_Plan_Work(p->plan, p->model, &in, &p->out);

  const OptimumStart_PlanOutput* o = &p->out;
  p->optimize = o->optimize ? 1 : 0;
  p->earlyStop = o->earlyStop ? 1 : 0;
  p->willReach = o->willReach ? 1 : 0;
  p->modelReady = o->modelReady ? 1 : 0;
  p->timeToStart = o->optimize ? 0 : (o->startKnown && std::isfinite(o->timeToStart) ? o->timeToStart : -1);
  p->timeToStop = std::isfinite(o->timeToStop) ? o->timeToStop : -1;
  p->requiredTime = std::isfinite(o->requiredOut) ? o->requiredOut : -1;
  if (o->occupied) p->lateness = std::isfinite(o->occupancyLateness) ? o->occupancyLateness * 60 : 0;
  else if (!o->willReach && std::isfinite(o->lateness)) p->lateness = o->lateness * 60;
  else p->lateness = 0;
  p->masonryTemp = std::isfinite(o->masonryTemp) ? o->masonryTemp : indoor;
  s_Status(p);
}

static void Logics_PredictiveOptimumStart_Dispose(void* instance) {
  LogicsPredictiveOptimumStart* p = static_cast<LogicsPredictiveOptimumStart*>(instance);
  if (p->weatherUser) Weather_DisposeGlobal(p);
  OptimumStart_Model_Dispose(p->model);
  WAllocator_Free(p->model);
  WAllocator_Free(p->plan);
  wString_Dispose(&p->status);
  WAllocator_Free(p);
}

int Logics_PredictiveOptimumStart_Initialize(LogicBlock* block, void** instance) {
  LogicsPredictiveOptimumStart* p = LogicPort_New<LogicsPredictiveOptimumStart>();
  if (!p) return -1;
  double heatupRate = 0.4, readyBefore = 3600, confidence = 90, maxPauses = 0, earlyStopDrop = 0;
  double minSwitch = 900, maxPreheat = 172800;
  uint32_t buildingType = 0;
  uint8_t learnedMargin = 1;
  p->useForecast = 1;
  p->useWind = 1;
  p->useSun = 0;
  LogicBlock_GetConstant_WLDEC(block, "HeatupRate", &heatupRate);
  LogicBlock_GetConstant_ENUM(block, "BuildingType", &buildingType);
  LogicBlock_GetConstant_WLDEC(block, "InstalledPower", &p->installedPower);
  LogicBlock_GetConstant_WLDEC(block, "ReadyBefore", &readyBefore);
  LogicBlock_GetConstant_BOOL(block, "LearnedMargin", &learnedMargin);
  LogicBlock_GetConstant_WLDEC(block, "Confidence", &confidence);
  LogicBlock_GetConstant_WLDEC(block, "MaxPauses", &maxPauses);
  LogicBlock_GetConstant_WLDEC(block, "EarlyStopDrop", &earlyStopDrop);
  LogicBlock_GetConstant_WLDEC(block, "MinSwitchTime", &minSwitch);
  LogicBlock_GetConstant_WLDEC(block, "MaxPreheatTime", &maxPreheat);
  LogicBlock_GetConstant_BOOL(block, "UseForecast", &p->useForecast);
  LogicBlock_GetConstant_BOOL(block, "UseWind", &p->useWind);
  LogicBlock_GetConstant_BOOL(block, "UseSun", &p->useSun);
  p->useForecast = p->useForecast ? 1 : 0;
  p->useWind = p->useWind ? 1 : 0;
  p->useSun = p->useSun ? 1 : 0;
  if (buildingType > 3) buildingType = 0;
  p->location[0] = p->location[1] = kNaN;
  p->lastSetpoint = kNaN;
  if (p->useSun) s_ReadLocation(p);

  p->model = LogicPort_New<OptimumStart_Model>();
  p->plan = LogicPort_New<OptimumStart_Plan>();
  if (!p->model || !p->plan || wString_Initialize(&p->status, 32) != 0) {
    OLOG_ERR("Logics", "out of memory (%u B)", (unsigned)(sizeof(OptimumStart_Model) + sizeof(OptimumStart_Plan)));
    WAllocator_Free(p->model);
    WAllocator_Free(p->plan);
    WAllocator_Free(p);
    return -1;
  }
  wString_Set(&p->status, "Starting");
  p->timeToStart = p->timeToStop = p->requiredTime = -1;

  const uint8_t terms = (p->useWind ? OPTIMUMSTART_TERM_WIND : 0) | (p->useSun ? OPTIMUMSTART_TERM_SUN : 0);
  OptimumStart_PlanConfig config;
  OptimumStart_Plan_DefaultConfig(&config);
  config.readyBefore = readyBefore;
  config.learnedMargin = learnedMargin ? 1 : 0;
  config.confidence = confidence / 100.0;
  config.minSwitch = minSwitch;
  config.maxPreheat = maxPreheat / 3600.0;
  config.earlyStopDrop = earlyStopDrop;
  config.maxPauses = std::isfinite(maxPauses) ? (int32_t)LogicClamp_Round(maxPauses, 0, 255) : 0;
  config.useForecast = p->useForecast;
  config.terms = terms;
  config.forecast = OptimumStart_WeatherForecast;
  config.forecastContext = p->location;
  OptimumStart_Plan_Initialize(p->plan, &config);

  if (!std::isfinite(heatupRate) || heatupRate <= 0)
    OLOG_WRN("Logics", "HeatupRate %.3f is not usable, %.1f C/h is used", heatupRate, 1.0);
  const OptimumStart_InstallerParams installer = {p->installedPower, heatupRate, buildingType};
  char path[128];
  const char* file = NULL;
  if (!uuid_IsEmpty(&block->id) && OptimumStart_Model_PathForBlock(path, sizeof path, block->id.text) == 0)
    file = path;
  else if (uuid_IsEmpty(&block->id))
    OLOG_WRN("Logics", "PredictiveOptimumStart block %u: no uuid, no model file", (unsigned)block->blockId);
  OptimumStart_ModelExtension hooks;
  OptimumStart_Plan_Extension(p->plan, &hooks);
  OptimumStart_Model_InitializeEx(p->model, &installer, terms, file, &hooks);

  if (p->useForecast || p->useWind || p->useSun) {
    const int rc = Weather_InitializeGlobal(p);
    if (rc == 0) p->weatherUser = 1;
    else OLOG_WRN("Logics", "Weather_InitializeGlobal: %i, planning without weather", rc);
  }
  block->interval = 1;
  block->GetInputPtr = Logics_PredictiveOptimumStart_GetInputPtr;
  block->GetOutputPtr = Logics_PredictiveOptimumStart_GetOutputPtr;
  block->Work = Logics_PredictiveOptimumStart_Work;
  block->Dispose = Logics_PredictiveOptimumStart_Dispose;
  *instance = p;
  return 0;
}
