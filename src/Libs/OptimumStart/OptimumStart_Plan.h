// Optimum start planner of one heated zone: when to switch from the setback to
// the booked setpoint so that the room is warm at the start of an occupancy,
// whether a running heat-up may pause, and when heating may stop before the end
// of an occupancy (optimum stop). It works on the learned thermal model, whose
// state it reads at every tick, advances the two-node model with its exact
// solution for constant inputs (OptimumStart_PlanSim.cpp), and learns a forecast
// bias per UTC hour and a ring of heat-up errors, kept in the model file as the
// 288-byte "POSP" extension block.
//
// Times of the simulation are seconds from now; the weather is looked up at the
// wall-clock base plus the offset.
#pragma once

#include <cstdint>

#include "OptimumStart/OptimumStart_Model.h"

#define OPTIMUMSTART_PLAN_SLOT 900
#define OPTIMUMSTART_FORECAST_HOURS 100
#define OPTIMUMSTART_HEATUP_RING 20
#define OPTIMUMSTART_POSP_SIZE 288
// The longest span a simulation walks: 31 days.
#define OPTIMUMSTART_MAX_SIMULATION 2678400.0

// forecast(context, wallSeconds, out[3]): outdoor temperature, wind (m/s) and
// solar proxy (0 to 1), each preset to NaN; negative when there is no value.
typedef int (*OptimumStart_ForecastCallback)(void* context, uint64_t wallSeconds, double* out);

struct OptimumStart_PlanConfig {
  double readyBefore;  // s
  uint8_t learnedMargin;
  double confidence;  // fraction
  double minSwitch;   // s
  double maxPreheat;  // hours
  double earlyStopDrop;  // K; 0: no optimum stop
  int32_t maxPauses;
  uint8_t useForecast;
  uint8_t terms;  // OPTIMUMSTART_TERM_WIND, OPTIMUMSTART_TERM_SUN
  OptimumStart_ForecastCallback forecast;
  void* forecastContext;
};

struct OptimumStart_PlanInput {
  uint64_t nowMs;
  uint64_t wallSeconds;  // 0 when unknown
  double indoorTemp;
  double outdoorTemp;  // NaN when none
  uint8_t outdoorMeasured;
  double bookedSetpoint;
  double currentSetpoint;  // NaN when none
  double timeToNext;       // s; 0 or less: started
  double timeToEnd;        // s
  double heatDemand;       // percent
  uint8_t complete;
  double timeToFollowing;  // s; NaN when unknown
};

struct OptimumStart_PlanOutput {
  double heatDemand;
  int32_t mode;  // 0 normal, 1 preheating, 2 early stop
  uint8_t preheating;
  uint8_t earlyStopMode;
  uint8_t committed;
  uint8_t late;
  uint8_t modelReady;
  uint8_t unusable;
  uint8_t noWeather;
  double timeToStart;
  double requiredTime;
  double lateness;  // minutes
  double occupancyTemp;
  double margin;
  double stopAt;
  double masonryTemp;
  double masonryTimeConstant;  // hours
  double heatupRateAt10K;      // degrees per hour
  int32_t pausesTotal;
  int32_t modeChanges;
  uint8_t optimize;
  uint8_t earlyStop;
  uint8_t willReach;
  uint8_t occupied;
  uint8_t occupancyUnknown;
  uint8_t startKnown;
  double timeToStop;  // s; -1 when none
  double requiredOut;
  double occupancyLateness;  // minutes
};

// The planner's view of the model.
struct OptimumStart_PlanState {
  OptimumStart_Rates rates;
  double airTemp;
  double masonryTemp;
  double outdoorTemp;
  double windSpeed;
  double solarProxy;
  uint8_t ready;
};

struct OptimumStart_LatestStartRequest {
  double deadline;
  double occupancyStart;
  double target;
  double floor;  // NaN: none
  double horizon;
  double margin;  // NaN: the learned margin
};

struct OptimumStart_LatestStartResult {
  double latestStart;
  double plannedStart;
  double requiredTime;
  double reachTime;
  double occupancyTemp;
  double simulationEnd;
  uint8_t late;
};

struct OptimumStart_Plan {
  OptimumStart_PlanConfig config;
  // learned, saved in "POSP"
  float hourBias[24];
  float hourEvidence[24];
  float heatupErrors[OPTIMUMSTART_HEATUP_RING];
  uint8_t heatupCount;
  uint8_t heatupNext;
  uint32_t lifetimePauses;
  // mode
  int32_t mode;
  uint8_t modeChanged;
  uint64_t modeChangeMs;
  int32_t modeChanges;
  // plan cache
  uint8_t planValid;
  uint64_t planMs;
  double replanInterval;
  OptimumStart_LatestStartResult plan;
  double marginApplied;
  double marginAtStart;
  // occupancy
  double occupancyMs;
  uint8_t earlyStopped;
  uint8_t pausesThisOccupancy;
  uint8_t reached;
  uint8_t committed;
  double stopAt;
  int32_t pausesTotal;
  // outputs
  uint8_t lastOptimize;
  uint8_t lastEarlyStop;
  uint8_t outputsChanged;
  uint64_t outputsChangeMs;
  uint8_t earlyStopActive;
  uint8_t wasOccupied;
  uint8_t willReachOccupancy;
  double occupancyLateness;
  double lateness;
  double requiredOut;
  // optimum stop
  uint8_t stopValid;
  uint64_t stopComputedMs;
  double stopTime;
  // heat-up recording
  uint8_t recording;
  uint64_t heatupStartMs;
  double predictedHeatup;
  // forecast cache
  uint64_t forecastStart;  // wall seconds of the first hour; 0: no cache
  int32_t forecastCount;
  float forecastTemp[OPTIMUMSTART_FORECAST_HOURS];
  float forecastWind[OPTIMUMSTART_FORECAST_HOURS];
  float forecastSun[OPTIMUMSTART_FORECAST_HOURS];
  double fallbackOutdoor;
  double fallbackWind;
  double fallbackSun;
  double nowcastDeviation;
  uint64_t nowcastSeconds;  // 0: none
  uint8_t biasStarted;
  uint64_t lastBiasMs;
  uint8_t forecastRefreshed;
  uint64_t forecastRefreshMs;
  uint8_t noWeather;
};

// ---- simulation and forecast (OptimumStart_PlanSim.cpp) ----

// Advances both temperatures by the exact solution over dt: 0; dt 0 changes
// nothing; -1 for a NULL pointer, a temperature or outdoor temperature not
// finite, dt NaN or negative, a degenerate system or a result not finite.
int OptimumStart_Plan_Step(const OptimumStart_Rates* rates, double* airTemp, double* masonryTemp,
                           double heatFraction, double outdoorTemp, double windSpeed, double solarProxy,
                           double dtSeconds);
int OptimumStart_Plan_LatestStart(OptimumStart_Plan* plan, const OptimumStart_PlanState* state,
                                  uint64_t wallSeconds, const OptimumStart_LatestStartRequest* request,
                                  OptimumStart_LatestStartResult* result);
int OptimumStart_Plan_CoastFrom(OptimumStart_Plan* plan, const OptimumStart_PlanState* state, uint64_t wallSeconds,
                                double floor, double floorUntil, double duration, double* airOut,
                                double* masonryOut);
double OptimumStart_Plan_Coast(OptimumStart_Plan* plan, const OptimumStart_PlanState* state, uint64_t wallSeconds,
                               double duration);
double OptimumStart_Plan_StopTime(OptimumStart_Plan* plan, const OptimumStart_PlanState* state,
                                  uint64_t wallSeconds, double holdTemp, double end, double minTemp);
// out[3]: outdoor temperature, wind, solar proxy at wallBase + offset.
void OptimumStart_Plan_WeatherAt(const OptimumStart_Plan* plan, uint64_t wallBase, double offset, double* out);
void OptimumStart_Plan_RefreshForecast(OptimumStart_Plan* plan, uint64_t nowMs, uint64_t wallSeconds,
                                       const OptimumStart_PlanState* state, double outdoorTemp,
                                       uint8_t outdoorMeasured);
void OptimumStart_Plan_UpdateBias(OptimumStart_Plan* plan, uint64_t nowMs, uint64_t wallSeconds, double outdoorTemp,
                                  uint8_t outdoorMeasured);
double OptimumStart_Plan_Margin(const OptimumStart_Plan* plan, int modelReady, double requiredTime);
void OptimumStart_Plan_RecordHeatup(OptimumStart_Plan* plan, double predicted, double actual);
// Degrees above the horizon; NaN when latitude or longitude is not finite.
double OptimumStart_SunElevation(double latitude, double longitude, uint64_t wallSeconds);

// Exposed for the tests and the planner.
struct OptimumStart_SimContext {
  OptimumStart_Plan* plan;
  const OptimumStart_PlanState* state;
  uint64_t wallBase;
};
int Plan_Advance(const OptimumStart_SimContext* context, double offset, double dt, double heatFraction,
                 double* airTemp, double* masonryTemp);
// The air temperature at end; NaN when a step fails or end is not finite or beyond 31 days.
double Plan_Simulate(const OptimumStart_SimContext* context, double start, double end, double floor, double target,
                     double check, double* reachOut, double* checkTempOut);
int Plan_TableAt(const OptimumStart_Plan* plan, double wallTime, double* tempOut, double* windOut, double* sunOut);

// ---- planner (OptimumStart_Plan.cpp) ----

void OptimumStart_Plan_DefaultConfig(OptimumStart_PlanConfig* config);
int OptimumStart_Plan_Initialize(OptimumStart_Plan* plan, const OptimumStart_PlanConfig* config);
void OptimumStart_Plan_ResetLearned(OptimumStart_Plan* plan);
// Model-file hooks of the "POSP" block, with the planner as context.
void OptimumStart_Plan_Extension(OptimumStart_Plan* plan, OptimumStart_ModelExtension* hooks);
void OptimumStart_Plan_StateFromModel(const OptimumStart_Model* model, OptimumStart_PlanState* state);
int OptimumStart_Plan_Work(OptimumStart_Plan* plan, const OptimumStart_Model* model,
                           const OptimumStart_PlanInput* input, OptimumStart_PlanOutput* output);
int OptimumStart_Plan_WorkState(OptimumStart_Plan* plan, const OptimumStart_PlanState* state,
                                const OptimumStart_PlanInput* input, OptimumStart_PlanOutput* output);
