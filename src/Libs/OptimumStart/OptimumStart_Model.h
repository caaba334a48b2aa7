// Thermal model of one heated zone: a two-node network (room air and masonry)
// whose rates, and optionally a wind and a sun coefficient, are learned online
// with the two temperatures by an extended Kalman filter, fed one sample per
// tick of the optimum start block. The model guards itself against bad data
// (occupancy hold-off, outlier gate, bounded corrections, last good state,
// relearning after a persistent misfit) and keeps what it learned in the model
// file "POS/<block id>.pos" (OptimumStart_ModelFile.cpp).
//
// Rates are per hour and times in hours inside the physics:
//   dTa/dt = r0 (Tm - Ta) + r1 wf (To - Ta) + r4 q + ks S + b
//   dTm/dt = r2 (Ta - Tm) + r3 (To - Tm),    wf = max(1 + kw wind, 0.1)
// The filter holds ln r0 .. ln r4, so the rates stay positive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Predict_EKF.h"

#define OPTIMUMSTART_TERM_WIND 0x01
#define OPTIMUMSTART_TERM_SUN 0x02

// Step result flags (ORed).
#define OPTIMUMSTART_FLAG_LEARNING 0x01
#define OPTIMUMSTART_FLAG_UPDATED 0x02
#define OPTIMUMSTART_FLAG_LEARNED_TIME 0x04
#define OPTIMUMSTART_FLAG_ACCUMULATED 0x08
#define OPTIMUMSTART_FLAG_FIRST_SAMPLE 0x10
#define OPTIMUMSTART_FLAG_OCCUPIED 0x20
#define OPTIMUMSTART_FLAG_NO_INDOOR 0x40
#define OPTIMUMSTART_FLAG_NO_OUTDOOR 0x80
#define OPTIMUMSTART_FLAG_GAP 0x100
#define OPTIMUMSTART_FLAG_OUTLIER 0x200
#define OPTIMUMSTART_FLAG_AIR_RESET 0x400
#define OPTIMUMSTART_FLAG_WEATHER_STALE 0x800
#define OPTIMUMSTART_FLAG_OUTDOOR_NOT_FRESH 0x1000
#define OPTIMUMSTART_FLAG_OCCUPANCY_UNKNOWN 0x2000
#define OPTIMUMSTART_FLAG_DEMAND_RANGE 0x4000
#define OPTIMUMSTART_FLAG_LIMITED 0x8000
#define OPTIMUMSTART_FLAG_RESTORED 0x10000
#define OPTIMUMSTART_FLAG_COLD_START 0x20000
#define OPTIMUMSTART_FLAG_RELEARN 0x40000

struct OptimumStart_InstallerParams {
  double installedPower;  // as configured; only the first diagnostic uses it
  double heatupRate;      // degrees per hour at full heating
  uint32_t buildingType;  // 0 Stone, 1 Brick, 2 Wood, 3 Modern
};

struct OptimumStart_Building {
  uint32_t type;
  const char* name;
  double tauMin;  // hours
  double lossShare;
  double massCoupling;
  double massLossRatio;
  double kw;
  double ks;
  double spread;
};
extern const OptimumStart_Building g_OptimumStart_Buildings[4];

// The eight rates, in the order OptimumStart_Model_GetParams starts with.
struct OptimumStart_Rates {
  double r0, r1, r2, r3, r4;
  double kw, ks, b;
};

struct OptimumStart_Sample {
  uint64_t monotonicMs;
  uint64_t wallSeconds;  // 0 when unknown
  double indoorTemp;
  double outdoorTemp;
  uint8_t outdoorFresh;
  double windSpeed;   // m/s; NaN when unknown
  double solarProxy;  // 0 to 1; NaN when unknown
  uint8_t weatherFresh;
  double heatDemand;  // percent
  double timeToNext;  // seconds until the next occupancy starts; NaN when unknown
  double timeToEnd;   // seconds until the current or next occupancy ends; NaN when unknown
};

// Hooks of an extra block in the model file, written and read by the owner.
struct OptimumStart_ModelExtension {
  void* context;
  int32_t (*size)(void* context);                                      // bytes; negative for none
  int (*write)(void* context, uint8_t* buffer, uint32_t length);       // 0 filled; else drop
  int (*read)(void* context, const uint8_t* buffer, uint32_t length);  // 0 accepted
};

struct OptimumStart_Snapshot {
  uint8_t valid;
  uint64_t takenMs;
  double x[10];
  double P[100];  // n x n, row stride n
};

struct OptimumStart_Model {
  Predict_EKF ekf;  // context: the model
  uint8_t termMask;
  int32_t windIndex, sunIndex, biasIndex;  // -1 for an absent term
  OptimumStart_InstallerParams installer;
  char path[128];  // empty: not stored
  OptimumStart_ModelExtension extension;
  uint8_t hasState;
  uint64_t lastPredictMs;
  uint64_t lastHeatMs;
  double lastDemand;
  double demandIntegral;  // fraction-seconds since lastPredictMs
  double lastIndoor;
  uint64_t lastIndoorMs;
  double lastOutdoor;
  double lastWind, lastSun;
  uint64_t lastOutdoorMs;
  uint8_t occupied;  // occupancy seen since the last prediction
  uint64_t holdoffUntilMs;
  int32_t outlierStreak;
  double fullHeatSeconds;
  uint8_t fullHeatCounted;
  int32_t substeps;
  OptimumStart_Snapshot lastGood;
  OptimumStart_Snapshot candidate;
  double windowSeconds;
  uint32_t windowSteps, windowOutliers;
  uint8_t windowSpoiled;
  int32_t rejections;
  uint64_t lastRecoverMs;
  double misfitMean, misfitMeanSquare, misfitSeconds;
  uint32_t limitedSteps, clippedSteps, relearns, restores, coldStarts;
  uint8_t warnedDemand;
  uint64_t wallSeconds;
  uint64_t fileWallSeconds;
  double learnedSeconds;
  uint32_t updates, outliers, fullHeatRuns, gaps;
  uint8_t dirty;
  uint8_t loaded;
  uint8_t saveBaseSet;
  uint8_t keepFile;  // the file could not be read at start: never saved over
  uint64_t lastSaveMs;
  uint32_t lastFlags;
};

struct OptimumStart_Diagnostics {
  double powerPerGain;       // installed power / r4; NaN without a usable power
  double airTimeConstant;    // hours
  double masonryTimeConstant;
  double heatupRate10K;      // degrees per hour at full demand 10 K above outdoor
  double steadyRise;         // K at full demand
  double windPercent;        // kw * 100
  double learnedHours;
  uint32_t updates, outliers, fullHeatRuns, gaps, limitedSteps, clippedSteps, relearns, restores, coldStarts;
  uint8_t ready;
};

// Clears the record, takes the installer parameters, bits 0 and 1 of the term
// mask, the extension hooks and the path (either may be NULL), cold-starts and
// loads the model file: 0 cold start, 1 state loaded; -1 NULL model or installer,
// or a path longer than 127 characters.
int OptimumStart_Model_InitializeEx(OptimumStart_Model* model, const OptimumStart_InstallerParams* installer,
                                    uint8_t termMask, const char* path,
                                    const OptimumStart_ModelExtension* extension);
int OptimumStart_Model_Initialize(OptimumStart_Model* model, const OptimumStart_InstallerParams* installer,
                                  uint8_t termMask, const char* path);
// One sample: the step's flags, or -1 for a NULL argument, or the code of a
// rejected prediction or update (-1 to -4).
int32_t OptimumStart_Model_Step(OptimumStart_Model* model, const OptimumStart_Sample* sample);
void OptimumStart_Model_GetState(const OptimumStart_Model* model, double* airOut, double* masonryOut);
// 1 after 72 hours of learning and at least one full-power run; else 0 (and for NULL).
int OptimumStart_Model_IsReady(const OptimumStart_Model* model);
// r0, r1, r2, r3, r4, kw, ks, b (absent terms 0), then the standard deviations of
// elements 2 to 6, kw, ks and b (absent terms 0): 16 doubles.
void OptimumStart_Model_GetParams(const OptimumStart_Model* model, double out[16]);
void OptimumStart_Model_GetDiagnostics(const OptimumStart_Model* model, OptimumStart_Diagnostics* out);
void OptimumStart_Model_MarkDirty(OptimumStart_Model* model);

// Advances two temperatures by the physics over dtSeconds (inputs held constant,
// sub-steps of at most 60 s): 0; -1 for a NULL pointer, a temperature, outdoor or
// dt that is not finite, a negative dt, a rate that is not finite or too many sub-steps.
int OptimumStart_Propagate(const OptimumStart_Rates* rates, double* airTemp, double* masonryTemp,
                           double heatDemandPercent, double outdoorTemp, double windSpeed, double solarProxy,
                           double dtSeconds);
// sin(elevation) * (1 - 0.75 c^3.4) within 0..1; 0 at or below the horizon.
double OptimumStart_SolarProxy(double cloudFraction, double elevationDegrees);

// The building row, NULL for a type above 3.
const OptimumStart_Building* OptimumStart_Defaults_Building(uint32_t type);
// Rates from the installer parameters: 0, or -1 when they were not usable (Stone
// and 1.0 degree per hour stand in; the rates are filled either way).
int OptimumStart_Defaults_Rates(const OptimumStart_InstallerParams* installer, OptimumStart_Rates* out);
// Air temperature rise after durationHours of unit forcing from rest (r0 to r3 of
// rates, outdoor 0); NaN for a duration that is not finite, negative or above 8760 h.
double OptimumStart_Defaults_StepResponse(const OptimumStart_Rates* rates, double durationHours);
// value / reference; NaN when either is not finite or not above 0.
double OptimumStart_Defaults_RateFromReference(double reference, double value);

// The model file. "POS/<id>.pos" into buffer: 0; -1 NULL argument, size not
// positive, an id that is empty or holds anything but letters, digits, '-' and
// '_', or a name that does not fit.
int OptimumStart_Model_PathForBlock(char* buffer, int size, const char* blockId);
// 0 saved (or no path); -1 NULL; -2 no memory; -3 write failed; -4 state outside the
// bounds; -5 the file could not be read at start and is kept as it is.
int OptimumStart_Model_Save(OptimumStart_Model* model);
// At most hourly while dirty: saves when 3600000 ms have passed since lastSaveMs.
void OptimumStart_Model_SaveIfDue(OptimumStart_Model* model, uint64_t now);
// Saves when dirty; the caller owns the record.
void OptimumStart_Model_Dispose(OptimumStart_Model* model);
// Removes the model file and its ".tmp" sibling and cold-starts: 0, -1 for NULL.
int OptimumStart_Model_Reset(OptimumStart_Model* model);

// Shared with the model file (OptimumStart_ModelFile.cpp).
void OptimumStart_Model_ColdStart(OptimumStart_Model* model);
int OptimumStart_Model_Load(OptimumStart_Model* model);
