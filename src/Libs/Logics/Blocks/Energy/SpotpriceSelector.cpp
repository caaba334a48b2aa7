// SpotpriceSelector: switches "Output" on during the N cheapest quarter hours
// ("Quarters", 5) of the local day of t, and tells when it next switches. The 96
// slots of today and of tomorrow run from their local midnight; a slot past the
// day's end (the short spring day) counts as without a price. The current slot
// is the one whose own time covers t: after a change of daylight saving time
// the slot index is not local hour x 4 + minute / 15, and a time no slot covers
// (the long autumn day's last hour) counts as not selected.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "DateTimeMS.h"
#include "Logics/Blocks/Energy/EnergyBlocks.h"
#include "Logics/Blocks/LogicPorts.h"
#include "Logics/Logic.h"
#include "Numeric.h"
#include "Spotprice/Spotprice.h"
#include "portability.h"

namespace {

constexpr int kSlots = LOGICS_SPOTPRICESELECTOR_SLOTS;

struct SelectorDay {
  SpotpriceSlot slots[kSlots];
  uint64_t midnight;  // of the day the slots hold; 0 none
  uint64_t end;       // the next midnight
  uint8_t complete;   // every slot of the day has a price
};

struct LogicsSpotpriceSelector {
  LogicBlock* block;
  void* quartersIn;
  void* timeIn;
  uint8_t output;
  uint8_t error;
  double nextOn;
  double nextOff;
  double timeToNextOn;
  double timeToNextOff;
  wString mapToday;
  wString mapTomorrow;
  double quarters;
  uint8_t defaultState;
  SelectorDay days[2];  // today, tomorrow
};

constexpr LogicPort kInputs[] = {
    {LOGIC_PORT_DEC, "Quarters", offsetof(LogicsSpotpriceSelector, quartersIn)},
    {LOGIC_PORT_DEC, "Time", offsetof(LogicsSpotpriceSelector, timeIn)},
};
constexpr LogicPort kOutputs[] = {
    {LOGIC_PORT_BOOL, "Output", offsetof(LogicsSpotpriceSelector, output)},
    {LOGIC_PORT_DEC, "NextOn", offsetof(LogicsSpotpriceSelector, nextOn)},
    {LOGIC_PORT_DEC, "NextOff", offsetof(LogicsSpotpriceSelector, nextOff)},
    {LOGIC_PORT_DEC, "TimeToNextOn", offsetof(LogicsSpotpriceSelector, timeToNextOn)},
    {LOGIC_PORT_DEC, "TimeToNextOff", offsetof(LogicsSpotpriceSelector, timeToNextOff)},
    {LOGIC_PORT_STRING, "MapToday", offsetof(LogicsSpotpriceSelector, mapToday)},
    {LOGIC_PORT_STRING, "MapTomorrow", offsetof(LogicsSpotpriceSelector, mapTomorrow)},
    {LOGIC_PORT_BOOL, "Error", offsetof(LogicsSpotpriceSelector, error)},
};

bool s_Valid(const SpotpriceSlot& slot) { return (slot.flags & SPOTPRICE_SLOT_STORED) != 0; }
bool s_Selected(const SpotpriceSlot& slot) { return (slot.flags & SPOTPRICE_SLOT_SELECTED) != 0; }
bool s_InDay(const SelectorDay& day, const SpotpriceSlot& slot) { return slot.time.epoch < day.end; }

void s_SetMap(wString* map, const char* text) {
  if (wString_Compare(map, text) != 0) wString_Set(map, text);
}

// Refills the day from midnight (unless it holds that day complete), selects
// its n cheapest slots and writes its map. -1 when the engine has no series.
int s_FillDay(Spotprice* e, SelectorDay* day, const DateTimeMS& midnight, uint64_t end, int n, wString* map) {
  if (day->midnight != midnight.epoch || !day->complete) {
    day->midnight = 0;
    if (SpotpriceServer_Getvalues(e, midnight, day->slots, kSlots) != 0) {
      s_SetMap(map, "");
      return -1;
    }
    day->midnight = midnight.epoch;
    day->end = end;
    day->complete = 1;
    for (SpotpriceSlot& slot : day->slots) {
      if (!s_InDay(*day, slot)) slot.flags &= (uint8_t)~SPOTPRICE_SLOT_STORED;  // the next day's
      else if (!s_Valid(slot)) day->complete = 0;
    }
  }
  SpotpriceServer_Sortvalues(day->slots, kSlots, 0, 0);
  int taken = 0;
  for (SpotpriceSlot& slot : day->slots) {
    slot.flags &= (uint8_t)~SPOTPRICE_SLOT_SELECTED;
    if (s_Valid(slot) && taken < n) {
      slot.flags |= SPOTPRICE_SLOT_SELECTED;
      taken++;
    }
  }
  SpotpriceServer_Sortvalues(day->slots, kSlots, 1, 0);
  char text[kSlots + 1];
  for (int i = 0; i < kSlots; i++) {
    const SpotpriceSlot& slot = day->slots[i];
    text[i] = !s_Valid(slot) ? '?' : s_Selected(slot) ? '1' : '0';
  }
  text[kSlots] = 0;
  s_SetMap(map, text);
  return 0;
}

// The start (epoch ms) of the first slot from t on, today then tomorrow, that
// is selected (want 1) or not (want 0); 0 when none.
uint64_t s_Next(const SelectorDay* days, const uint8_t* held, uint64_t t, bool want) {
  for (int d = 0; d < 2; d++) {
    if (!held[d]) continue;
    for (const SpotpriceSlot& slot : days[d].slots) {
      if (!s_InDay(days[d], slot) || slot.time.epoch + SPOTPRICE_INTERVAL_MS <= t) continue;
      if (s_Selected(slot) == want) return slot.time.epoch ? slot.time.epoch : 1;
    }
  }
  return 0;
}

}  // namespace

static int Logics_SpotpriceSelector_GetInputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kInputs, instance, type, name, out);
}

static int Logics_SpotpriceSelector_GetOutputPtr(void* instance, const char* type, const char* name, void** out) {
  return LogicPort_Find(kOutputs, instance, type, name, out);
}

static void Logics_SpotpriceSelector_Work(void* instance, double, int32_t) {
  LogicsSpotpriceSelector* s = static_cast<LogicsSpotpriceSelector*>(instance);
  Spotprice* e = g_Spotprice;
  if (!e) {
    s->output = 0;
    s->nextOn = s->nextOff = s->timeToNextOn = s->timeToNextOff = 0;
    s_SetMap(&s->mapToday, "");
    s_SetMap(&s->mapTomorrow, "");
    s->error = 1;
    return;
  }
  s->error = 0;
  s->output = s->defaultState;
  if (s->quartersIn) s->quarters = LogicPort_Dec(s->quartersIn);
  double q = s->quarters >= 0 ? s->quarters : 0;  // NaN too
  int n = q >= kSlots ? kSlots : (int)q;

  uint64_t t = SystemTimeMS(nullptr);
  if (s->timeIn) {
    double seconds = LogicPort_Dec(s->timeIn);
    t = Numeric_DoubleToUInt64(seconds > 0 ? seconds * 1000.0 : 0);
  }
  DateTimeMS today, tomorrow;
  if (DateTimeMS_SetEpoch(&today, t) != 0 || DateTimeMS_Set(&today, -1, -1, -1, 0, 0, 0, 0) != 0) {
    s->error = 1;  // no local time yet
    return;
  }
  tomorrow = today;
  if (DateTimeMS_AddDays(&tomorrow, 1) != 0) {
    s->error = 1;
    return;
  }
  DateTimeMS after = tomorrow;
  if (DateTimeMS_AddDays(&after, 1) != 0) {
    s->error = 1;
    return;
  }
  uint8_t held[2];
  held[0] = s_FillDay(e, &s->days[0], today, tomorrow.epoch, n, &s->mapToday) == 0;
  held[1] = s_FillDay(e, &s->days[1], tomorrow, after.epoch, n, &s->mapTomorrow) == 0;

  bool covered = false;
  if (held[0]) {
    for (const SpotpriceSlot& slot : s->days[0].slots) {
      covered |= s_InDay(s->days[0], slot) && slot.time.epoch <= t && t < slot.time.epoch + SPOTPRICE_INTERVAL_MS;
    }
  }
  uint64_t on = s_Next(s->days, held, t, true);
  // An hour no slot covers is off now, from the start of its quarter hour.
  uint64_t off = covered ? s_Next(s->days, held, t, false) : t - t % SPOTPRICE_INTERVAL_MS;
  if (on) {
    s->nextOn = (double)on / 1000.0;
    s->output = on > t ? 0 : 1;
    s->timeToNextOn = on > t ? (double)(on - t) / 1000.0 : 0;
  } else {
    s->output = 0;
    s->nextOn = s->timeToNextOn = -1;
  }
  if (off) {
    s->nextOff = (double)off / 1000.0;
    s->output = off > t ? 1 : 0;
    s->timeToNextOff = off > t ? (double)(off - t) / 1000.0 : 0;
  } else {
    s->output = on ? 1 : 0;
    s->nextOff = s->timeToNextOff = -1;
  }
}

static void Logics_SpotpriceSelector_Dispose(void* instance) {
  LogicsSpotpriceSelector* s = static_cast<LogicsSpotpriceSelector*>(instance);
  Spotprice_DisposeGlobal(s);
  wString_Dispose(&s->mapToday);
  wString_Dispose(&s->mapTomorrow);
  WAllocator_Free(s);
}

int Logics_SpotpriceSelector_Initialize(LogicBlock* block, void** instance) {
  LogicsSpotpriceSelector* s = LogicPort_New<LogicsSpotpriceSelector>();
  if (!s) return -1;
  if (wString_Initialize(&s->mapToday, kSlots) != 0 || wString_Initialize(&s->mapTomorrow, kSlots) != 0 ||
      Spotprice_InitializeGlobal(s) != 0) {
    wString_Dispose(&s->mapToday);
    wString_Dispose(&s->mapTomorrow);
    WAllocator_Free(s);
    return -2;
  }
  s->block = block;
  s->quarters = 5;
  LogicBlock_GetConstant_WLDEC(block, "Quarters", &s->quarters);
  LogicBlock_GetConstant_BOOL(block, "DefaultState", &s->defaultState);
  s->defaultState = s->defaultState ? 1 : 0;
  block->GetInputPtr = Logics_SpotpriceSelector_GetInputPtr;
  block->GetOutputPtr = Logics_SpotpriceSelector_GetOutputPtr;
  block->Work = Logics_SpotpriceSelector_Work;
  block->Dispose = Logics_SpotpriceSelector_Dispose;
  block->interval = 1;
  *instance = s;
  return 0;
}
