// Time-series files: header codec, slot arithmetic, the ring advance and the
// write order that keeps every slot either old, new or (ring) empty after a crash.
//
// Slot numbers: n counts intervals from start, bit = n mod 8 inside its block.
// A ring numbers its blocks absolutely from its base (the start SetCircular gave
// it); physical block = absolute block mod K, K = capacity / 8.
#include "TimeSeries/TimeSeries.h"

#include <cstdio>
#include <cstring>

#include "Buffer.h"
#include "Folder.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "TimeSeries/TimeSeriesMeta.h"
#include "WAllocator.h"
#include "crc.h"
#include "portability.h"

static const char* const TAG = "TimeSeries";

// ---- File operations (test seam) ----

static int s_DefaultRemove(const char* path) { return ::remove(path) == 0 ? 0 : -1; }
static int s_DefaultRename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

static const TimeSeriesFileOps s_DefaultOps = {
    FileEEPROM_Initialize, FileEEPROM_Read,  FileEEPROM_Write, FileEEPROM_Format,
    FileEEPROM_Flush,      FileEEPROM_Dispose, s_DefaultRemove, s_DefaultRename,
};
static TimeSeriesFileOps s_Ops = s_DefaultOps;

void TimeSeries_SetFileOps(const TimeSeriesFileOps* ops) {
  s_Ops = s_DefaultOps;
  if (!ops) return;
  if (ops->open) s_Ops.open = ops->open;
  if (ops->read) s_Ops.read = ops->read;
  if (ops->write) s_Ops.write = ops->write;
  if (ops->format) s_Ops.format = ops->format;
  if (ops->sync) s_Ops.sync = ops->sync;
  if (ops->close) s_Ops.close = ops->close;
  if (ops->remove) s_Ops.remove = ops->remove;
  if (ops->rename) s_Ops.rename = ops->rename;
}

const TimeSeriesFileOps* TimeSeries_FileOps(void) { return &s_Ops; }

// ---- Layout helpers ----

struct TimeSeriesSlot {
  uint64_t offset;  // n × interval: slot start - series start
  uint64_t block;   // physical block
  uint8_t bit;
  uint32_t blockPos;
  uint32_t valuePos;
  uint32_t validPos;
  uint32_t reservedPos;
};

static uint32_t s_Bits(uint8_t type) { return type < ComValue_Type_COUNT ? ComValue_Type_BitSize[type] : 0; }
static uint32_t s_BlockBytes(const TimeSeries* s) { return s_Bits(s->valueType) + 2; }
static uint32_t s_SlotBytes(uint8_t type) { return s_Bits(type) / 8; }  // W; 0 for NONE and BOOL
static uint64_t s_BlockSpan(const TimeSeries* s) { return 8 * s->interval; }
static bool s_IsRing(const TimeSeries* s) { return s->ringCapacity > 0; }

static uint64_t s_WholeBlocks(const TimeSeries* s) {
  if (s->file.size <= s->headerLength) return 0;
  return (s->file.size - s->headerLength) / s_BlockBytes(s);
}

static uint64_t s_LinearEnd(const TimeSeries* s) { return s->start + s_WholeBlocks(s) * s_BlockSpan(s); }

// The start SetCircular gave the ring: absolute block 0 begins there.
static uint64_t s_RingBase(const TimeSeries* s) { return s->start - s->ringOffset * s_BlockSpan(s); }

static uint64_t s_RoundDown(uint64_t t, uint64_t interval) { return interval ? t - t % interval : t; }

// Slot location: 0; -1 before start (or no interval); -2 off the ring; -3 the
// block would lie beyond the 32-bit file offsets (a wrapped offset would land on
// other slots' data).
static int TimeSeries_Calculate(const TimeSeries* s, uint64_t t, TimeSeriesSlot* slot) {
  if (s->interval == 0 || t < s->start) return -1;
  uint64_t n = (t - s->start) / s->interval;
  uint64_t block = n / 8;
  if (s_IsRing(s)) {
    uint64_t k = s->ringCapacity / 8;
    if (block >= k) return -2;
    block = (block + s->ringOffset) % k;
  }
  uint32_t bits = s_Bits(s->valueType);
  uint64_t blockBytes = bits + 2;
  if (block > (0xFFFFFFFFull - s->headerLength) / blockBytes - 1) return -3;
  uint64_t pos = s->headerLength + block * blockBytes;
  slot->offset = n * s->interval;
  slot->block = block;
  slot->bit = (uint8_t)(n % 8);
  slot->blockPos = (uint32_t)pos;
  slot->valuePos = (uint32_t)(pos + slot->bit * s_SlotBytes(s->valueType));
  slot->validPos = (uint32_t)(pos + bits);
  slot->reservedPos = slot->validPos + 1;
  return 0;
}

// ---- Value codec: W bytes per slot ----

static int s_Encode(const ComValue* v, uint8_t* out) {
  uint32_t w = s_SlotBytes(v->type);
  switch (v->type) {
    case ComValue_Type_NONE: return 0;
    case ComValue_Type_STRING: {
      size_t n = strnlen((const char*)v->value, COMVALUE_STRING_MAX);
      memset(out, 0, w);
      memcpy(out, v->value, n);
      return (int)w;
    }
    case ComValue_Type_BUFFER: {  // the first 17 bytes; the length is not kept
      uint32_t n = v->size < w ? v->size : w;
      memset(out, 0, w);
      memcpy(out, v->value, n);
      return (int)w;
    }
    default: {
      uint8_t flat[COMVALUE_VALUE_SIZE];
      if (ComValue_WriteToBuffer(v, flat, sizeof flat) != (int)w) return -1;
      memcpy(out, flat, w);
      return (int)w;
    }
  }
}

static int s_Decode(uint8_t type, const uint8_t* bytes, uint8_t bit, ComValue* out) {
  uint32_t w = s_SlotBytes(type);
  ComValue_Clear(out);
  switch (type) {
    case ComValue_Type_NONE: return 0;
    case ComValue_Type_BOOL: ComValue_SetBool(out, (bytes[0] >> bit) & 1); return 0;
    case ComValue_Type_STRING: {
      char text[COMVALUE_STRING_MAX + 1];
      memcpy(text, bytes, COMVALUE_STRING_MAX);
      text[COMVALUE_STRING_MAX] = '\0';
      return ComValue_SetString(out, text, true) == 0 ? 0 : -1;
    }
    case ComValue_Type_BUFFER: return ComValue_SetBuffer(out, bytes, w) == 0 ? 0 : -1;
    default:
      if (type >= ComValue_Type_COUNT) return -1;
      out->type = type;
      if (ComValue_ReadFromBuffer(out, bytes, w) != (int)w) return -1;
      ComValue_GetSize(out);
      return 0;
  }
}

// ---- Header ----

static int TimeSeries_WriteHeaderToMemory(TimeSeries* s, uint8_t out[TIMESERIES_HEADER_V3]) {
  if (!s) return -1;
  // A file keeps the header length it was read with (version 0 included); only
  // an empty handle, whose length is still 68, becomes version 3.
  if (s->version == 0 && s->headerLength != TIMESERIES_HEADER_V2) s->version = TIMESERIES_VERSION;
  s->headerLength = s->version < 3 ? TIMESERIES_HEADER_V2 : TIMESERIES_HEADER_V3;
  if (!s_IsRing(s)) s->end = s_LinearEnd(s);
  uint8_t* p = out;
  *p++ = s->version;
  memcpy(p, s->headerId.bytes, 16);
  p += 16;
  p += Memory_UInt64ToBuffer(&s->start, p);
  p += Memory_UInt64ToBuffer(&s->end, p);
  p += Memory_UInt64ToBuffer(&s->interval, p);
  if (s->headerLength == TIMESERIES_HEADER_V3) {
    p += Memory_UInt64ToBuffer(&s->ringCapacity, p);
    p += Memory_UInt64ToBuffer(&s->ringOffset, p);
  }
  *p++ = s->valueType;
  memcpy(p, s->unit, 8);
  p += 8;
  s->crc = crc16(0xFFFF, out + 1, (size_t)(p - out - 1));
  p += Memory_UInt16ToBuffer(&s->crc, p);
  return (int)(p - out);
}

// A read that failed, as opposed to one that ended early at the end of the file.
static bool s_ReadFailed(int rc) { return rc < 0 && rc != -2; }

// 0; -1 too short or version byte missing; -2 version above 3; -3 CRC mismatch;
// -4 the read itself failed (the header may be intact).
static int TimeSeries_ReadHeader(TimeSeries* s) {
  uint8_t raw[TIMESERIES_HEADER_V3];
  int rc = s_Ops.read(&s->file, 0, raw, 1);
  if (s_ReadFailed(rc)) return -4;
  if (rc != 1) return -1;
  uint8_t version = raw[0];
  if (version > TIMESERIES_VERSION) return -2;
  uint32_t length = version == 3 ? TIMESERIES_HEADER_V3 : TIMESERIES_HEADER_V2;
  rc = s_Ops.read(&s->file, 0, raw, length);
  if (s_ReadFailed(rc)) return -4;
  if (rc != (int)length) return -1;
  const uint8_t* p = raw + 1;
  uuid headerId;
  uuid_Set(&headerId, p);
  p += 16;
  uint64_t start, end, interval, capacity = 0, offset = 0;
  p += Memory_ParseUInt64(p, &start);
  p += Memory_ParseUInt64(p, &end);
  p += Memory_ParseUInt64(p, &interval);
  if (length == TIMESERIES_HEADER_V3) {
    p += Memory_ParseUInt64(p, &capacity);
    p += Memory_ParseUInt64(p, &offset);
  }
  uint8_t type = *p++;
  char unit[9];
  memcpy(unit, p, 8);
  unit[8] = '\0';
  p += 8;
  uint16_t stored;
  Memory_ParseUInt16(p, &stored);
  uint16_t computed = crc16(0xFFFF, raw + 1, length - 3);
  if (computed != stored) {
    OLOG_ERR(TAG, "crc error: %u != %u", (unsigned)computed, (unsigned)stored);
    return -3;
  }
  s->version = version;
  s->headerId = headerId;
  s->start = start;
  s->end = end;
  s->interval = interval;
  s->ringCapacity = capacity;
  s->ringOffset = offset;
  s->valueType = type;
  memcpy(s->unit, unit, sizeof unit);
  s->crc = stored;
  s->headerLength = length;
  if (!s_IsRing(s)) s->end = s_LinearEnd(s);
  return 0;
}

int TimeSeries_WriteHeader(TimeSeries* series) {
  uint8_t raw[TIMESERIES_HEADER_V3];
  int length = TimeSeries_WriteHeaderToMemory(series, raw);
  if (length < 0) return -1;
  if (s_Ops.write(&series->file, 0, raw, (uint32_t)length) != length) return -2;
  s_Ops.sync(&series->file);
  return 0;
}

int TimeSeries_ExportHeaderToBuffer(TimeSeries* series, Buffer* buffer) {
  uint8_t raw[TIMESERIES_HEADER_V3];
  int length = TimeSeries_WriteHeaderToMemory(series, raw);
  if (length < 0) return -1;
  return Buffer_AddBuffer(buffer, raw, (uint32_t)length);
}

// ---- Life cycle ----

// An unreadable header must not cost the history: the file goes aside as
// TS/<uuid>.ts.corrupt (an older one is replaced), and only when that fails is it
// removed, so that the series can start anew either way.
static void s_MoveAside(TimeSeries* s, int reason) {
  s_Ops.close(&s->file);
  char aside[64];
  snprintf(aside, sizeof aside, "%s.corrupt", s->path);
  if (s_Ops.rename(s->path, aside) == 0) {
    OLOG_ERR(TAG, "Unreadable header in %s (%i) - moved to %s, the series starts anew", s->path, reason, aside);
    return;
  }
  OLOG_ERR(TAG, "Unreadable header in %s (%i) and rename to %s failed - file removed", s->path, reason, aside);
  s_Ops.remove(s->path);
}

int TimeSeries_Initialize(TimeSeries* series, const char* uuidText) {
  if (!series) return -2;
  memset(series, 0, sizeof *series);
  if (Folder_Create(TIMESERIES_FOLDER) < 0) return -1;
  if (!uuidText || uuid_Parse(&series->id, uuidText) != 0) return -6;
  char path[64];
  int length = snprintf(path, sizeof path, "%s/%s.ts", TIMESERIES_FOLDER, series->id.text);
  series->path = (char*)WAllocator_Alloc((size_t)length + 1);
  if (!series->path) return -2;
  memcpy(series->path, path, (size_t)length + 1);
  if (s_Ops.open(&series->file, series->path) < 0) {
    WAllocator_Free(series->path);
    series->path = nullptr;
    return -3;
  }
  series->headerLength = TIMESERIES_HEADER_V3;
  if (series->file.size == 0) return 1;
  int rc = TimeSeries_ReadHeader(series);
  if (rc == -4) {
    // Not a damaged header: the file stays as it is for the next open.
    OLOG_ERR(TAG, "Header of %s could not be read; the file is kept", series->path);
    s_Ops.close(&series->file);
    WAllocator_Free(series->path);
    series->path = nullptr;
    return -3;
  }
  if (rc < 0) {
    s_MoveAside(series, rc);
    WAllocator_Free(series->path);
    series->path = nullptr;
    return -4;
  }
  return 0;
}

int TimeSeries_InitializePtr(const char* uuidText, TimeSeries** out) {
  if (!out) return -2;
  *out = nullptr;
  TimeSeries* series = (TimeSeries*)WAllocator_Calloc(sizeof(TimeSeries));
  if (!series) return -1;
  int rc = TimeSeries_Initialize(series, uuidText);
  if (rc < 0) {
    TimeSeries_Dispose(series);
    WAllocator_Free(series);
    return -2;
  }
  *out = series;
  return rc;
}

void TimeSeries_Dispose(TimeSeries* series) {
  if (!series) return;
  s_Ops.close(&series->file);
  WAllocator_Free(series->path);
  series->path = nullptr;
}

void TimeSeries_DisposePtr(TimeSeries** series) {
  if (!series || !*series) return;
  TimeSeries_Dispose(*series);
  WAllocator_Free(*series);
  *series = nullptr;
}

void TimeSeries_Sync(TimeSeries* series) {
  if (series) s_Ops.sync(&series->file);
}

// ---- Formatting ----

int TimeSeries_Create(TimeSeries* series, uint64_t start, uint64_t interval, uint8_t valueType) {
  if (!series || interval == 0) return -2;  // every slot computation divides by it
  uint64_t t = start ? start : SystemTimeMS(nullptr);
  series->version = TIMESERIES_VERSION;
  series->headerId = series->id;
  series->start = s_RoundDown(t, interval);
  series->end = series->start;
  series->interval = interval;
  series->ringCapacity = 0;
  series->ringOffset = 0;
  series->valueType = valueType;
  memset(series->unit, 0, sizeof series->unit);
  series->crc = 0;
  series->headerLength = TIMESERIES_HEADER_V3;
  if (s_Ops.format(&series->file, 0, TIMESERIES_HEADER_V3) != 0) return -1;
  TimeSeries_WriteHeader(series);
  TimeSeries_NotifyRewrite(series, series->start);
  return 0;
}

int TimeSeries_SetCircular(TimeSeries* series, uint64_t capacity, uint64_t start) {
  if (!series || series->interval == 0) return -1;
  uint64_t t = start ? start : SystemTimeMS(nullptr);
  series->ringCapacity = (capacity + 7) / 8 * 8;
  series->ringOffset = 0;
  series->version = TIMESERIES_VERSION;
  series->start = s_RoundDown(t, series->interval);
  series->end = series->start;
  series->headerLength = TIMESERIES_HEADER_V3;
  if (s_Ops.format(&series->file, 0, TIMESERIES_HEADER_V3) != 0) return -2;
  return TimeSeries_WriteHeader(series);
}

int TimeSeries_SetUnit(TimeSeries* series, const char* unit) {
  if (!series) return -1;
  char copy[8] = {0};
  if (unit) memcpy(copy, unit, strnlen(unit, 8));
  memset(series->unit, 0, sizeof series->unit);
  memcpy(series->unit, copy, 8);
  return TimeSeries_WriteHeader(series);
}

// ---- Slots ----

static int s_WriteSynced(TimeSeries* s, uint32_t pos, const void* bytes, uint32_t n) {
  int wrote = s_Ops.write(&s->file, pos, bytes, n);
  if (wrote == (int)n) s_Ops.sync(&s->file);
  return wrote;
}

// 0 written; 1 equal value present; -4 stored value unreadable; -5 encoding
// failed; -6/-7/-8 value, reserved or valid byte not written.
static int TimeSeries_WriteValue(TimeSeries* s, const TimeSeriesSlot* slot, const ComValue* value) {
  uint8_t flags[2] = {0, 0};
  bool both = s_Ops.read(&s->file, slot->validPos, flags, 2) == 2;
  if (!both) flags[0] = flags[1] = 0;
  uint8_t mask = (uint8_t)(1u << slot->bit);
  bool wasValid = (flags[0] & mask) != 0;
  uint32_t w = s_SlotBytes(s->valueType);
  bool isBool = s->valueType == ComValue_Type_BOOL;
  uint8_t stored[COMVALUE_STRING_MAX] = {0};
  if (isBool) {
    if (flags[0] != 0 && s_Ops.read(&s->file, slot->valuePos, stored, 1) != 1) return -4;
  } else if (wasValid && w > 0 && s_Ops.read(&s->file, slot->valuePos, stored, w) != (int)w) {
    return -4;
  }
  if (wasValid) {
    ComValue old;
    if (s_Decode(s->valueType, stored, slot->bit, &old) != 0) return -4;
    if (ComValue_Compare(&old, value) == 0) return 1;
  }
  uint8_t bytes[COMVALUE_STRING_MAX];
  uint32_t n = w;
  if (isBool) {
    bytes[0] = ComValue_ToBool(value) ? (uint8_t)(stored[0] | mask) : (uint8_t)(stored[0] & ~mask);
    n = 1;
  } else if (s_Encode(value, bytes) != (int)w) {
    return -5;
  }
  if (n > 0 && s_WriteSynced(s, slot->valuePos, bytes, n) != (int)n) return -6;
  uint8_t reserved = (uint8_t)(flags[1] & ~mask);
  if (s_WriteSynced(s, slot->reservedPos, &reserved, 1) != 1) return -7;
  uint8_t valid = (uint8_t)(flags[0] | mask);
  if (s_WriteSynced(s, slot->validPos, &valid, 1) != 1) return -8;
  s->writeCounter++;
  if (wasValid) TimeSeries_NotifyRewrite(s, s->start + slot->offset);
  return 0;
}

// 0 value; 1 flags not in the file; 2 valid bit clear; -2 short read; -3 undecodable.
static int TimeSeries_ReadValue(TimeSeries* s, const TimeSeriesSlot* slot, ComValue* out) {
  uint8_t flags[2];
  if (s_Ops.read(&s->file, slot->validPos, flags, 2) != 2) return 1;
  if (!(flags[0] & (1u << slot->bit))) return 2;
  uint8_t bytes[COMVALUE_STRING_MAX];
  uint32_t n = s->valueType == ComValue_Type_BOOL ? 1 : s_SlotBytes(s->valueType);
  if (n > 0 && s_Ops.read(&s->file, slot->valuePos, bytes, n) != (int)n) return -2;
  if (s_Decode(s->valueType, bytes, slot->bit, out) != 0) return -3;
  return 0;
}

// Moves the ring so that absolute block at holds the newest block: recycled
// blocks lose their flags (each synced) before the header names the new range.
// 0; -1 a recycled block could not be cleared (header left as it was: the old
// range stays readable); -2 the header rewrite failed.
static int s_RingAdvance(TimeSeries* s, uint64_t at, uint64_t endBlock) {
  uint64_t k = s->ringCapacity / 8;
  uint64_t base = s_RingBase(s);
  uint64_t from = endBlock;
  if (at + 1 - endBlock > k) from = at + 1 - k;
  static const uint8_t zeros[2] = {0, 0};
  for (uint64_t a = from; a <= at; a++) {
    if (a < k) continue;  // first lap: the formatted file holds nothing there
    uint64_t pos = s->headerLength + (a % k) * s_BlockBytes(s) + s_Bits(s->valueType);
    if (pos > 0xFFFFFFFFull - 2) return -1;
    if (s_WriteSynced(s, (uint32_t)pos, zeros, 2) != 2) return -1;
  }
  uint64_t offset = s->ringOffset;
  if (at - offset >= k) offset = at + 1 - k;
  s->ringOffset = offset;
  s->start = base + offset * s_BlockSpan(s);
  s->end = base + (at + 1) * s_BlockSpan(s);
  return TimeSeries_WriteHeader(s) == 0 ? 0 : -2;
}

int TimeSeries_SetValue(TimeSeries* series, uint64_t* time, const ComValue* value, uint8_t overwrite) {
  if (!series || !value) return -2;
  if (series->valueType >= ComValue_Type_COUNT) return -2;
  ComValue v = *value;
  if (v.type != series->valueType) {
    if (series->valueType == ComValue_Type_FLOAT && v.type == ComValue_Type_DOUBLE) {
      ComValue_SetFloat(&v, (float)ComValue_ToDouble(value), true);
    } else if (series->valueType == ComValue_Type_DOUBLE && v.type == ComValue_Type_FLOAT) {
      ComValue_SetDouble(&v, (double)ComValue_ToFloat(value), true);
    } else {
      return -1;
    }
  }
  uint64_t t = time && *time ? *time : SystemTimeMS(nullptr);
  if (series->interval == 0) return -3;
  if (s_IsRing(series)) {
    if (t < series->start) return -3;
    uint64_t base = s_RingBase(series);
    uint64_t span = s_BlockSpan(series);
    if (span == 0) return -3;  // an interval of 2^61 or more from a damaged header
    uint64_t at = (t - base) / span;
    uint64_t endBlock = (series->end - base) / span;
    if (at >= endBlock && s_RingAdvance(series, at, endBlock) != 0) return -3;
  }
  TimeSeriesSlot slot;
  if (TimeSeries_Calculate(series, t, &slot) != 0) return -3;
  int rc;
  uint8_t flags[2];
  if (!overwrite && s_Ops.read(&series->file, slot.validPos, flags, 2) == 2 && (flags[0] & (1u << slot.bit))) {
    rc = 2;
  } else {
    rc = TimeSeries_WriteValue(series, &slot, &v);
    if (rc < 0) return -4;
  }
  if (time) *time = series->start + slot.offset;
  return rc;
}

int TimeSeries_GetValueBudgeted(TimeSeries* series, uint64_t* time, ComValue* value, uint8_t searchBack,
                                uint32_t budget, uint32_t* reads) {
  uint32_t done = 0;
  if (reads) *reads = 0;
  if (!series || !time || series->valueType >= ComValue_Type_COUNT) return -1;
  uint64_t t = *time;
  int rc;
  if (searchBack) {
    // Past the end there is nothing to find: look from the last slot held (a
    // linear series included, whose empty tail would otherwise be walked slot by
    // slot). A linear series without blocks holds no value at all.
    uint64_t end = TimeSeries_GetEndTime(series);
    if (t >= end) {
      if (series->start < end) {
        t = end - series->interval;
      } else if (!s_IsRing(series)) {
        return -4;
      }
    }
  }
  for (;;) {
    if (t < series->start) {
      rc = -4;
      break;
    }
    if (budget && done >= budget) {
      *time = t;
      rc = 1;
      break;
    }
    TimeSeriesSlot slot;
    if (TimeSeries_Calculate(series, t, &slot) != 0) {
      rc = -2;
      break;
    }
    ComValue found;
    int got = TimeSeries_ReadValue(series, &slot, &found);
    done++;
    if (got == 0) {
      *time = series->start + slot.offset;
      if (value) *value = found;
      rc = 0;
      break;
    }
    if ((got == 1 || got == 2) && searchBack) {
      if (t < series->interval) {
        rc = -4;
        break;
      }
      t -= series->interval;
      continue;
    }
    rc = -3;
    break;
  }
  if (reads) *reads = done;
  return rc;
}

int TimeSeries_GetValue(TimeSeries* series, uint64_t* time, ComValue* value, uint8_t searchBack) {
  return TimeSeries_GetValueBudgeted(series, time, value, searchBack, 0, nullptr);
}

int TimeSeries_ClearValue(TimeSeries* series, uint64_t time) {
  if (!series || series->interval == 0) return -1;
  TimeSeriesSlot slot;
  if (TimeSeries_Calculate(series, time, &slot) != 0) return 1;
  if (series->file.size < (uint64_t)slot.validPos + 2) return 1;
  uint8_t flags[2];
  if (s_Ops.read(&series->file, slot.validPos, flags, 2) != 2) return 1;
  uint8_t mask = (uint8_t)(1u << slot.bit);
  if (!(flags[0] & mask)) return 1;
  uint8_t valid = (uint8_t)(flags[0] & ~mask);
  if (s_WriteSynced(series, slot.validPos, &valid, 1) != 1) return -2;
  series->writeCounter++;
  TimeSeries_NotifyRewrite(series, series->start + slot.offset);
  return 0;
}

// ---- Times ----

uint64_t TimeSeries_GetEndTime(TimeSeries* series) {
  if (!series) return 0;
  return s_IsRing(series) ? series->end : s_LinearEnd(series);
}

uint64_t TimeSeries_GetMinEndTime(TimeSeries* series) {
  if (!series) return 0;
  if (s_IsRing(series)) return series->end;
  uint64_t blocks = s_WholeBlocks(series);
  if (blocks <= 7) return series->start;  // (blocks - 7) would run before start
  return series->start + (blocks - 7) * s_BlockSpan(series);
}

uint64_t TimeSeries_GetNextMonTime(TimeSeries* series, uint64_t base) {
  if (!series || series->interval == 0) return base;
  uint64_t now = SystemTimeMS(nullptr);
  if (now < series->start) return base + (series->start - now);
  uint64_t n = (now - series->start) / series->interval;
  uint64_t boundary = series->start + (n + 1) * series->interval;
  return base + boundary - now;
}

// ---- Watchers ----

int TimeSeries_Watch(TimeSeries* series) {
  if (!series) return -1;
  for (int i = 0; i < TIMESERIES_WATCHERS; i++) {
    TimeSeriesWatcher* w = &series->watchers[i];
    if (w->active) continue;
    w->active = 1;
    w->pending = 0;
    w->earliest = 0;
    return i;
  }
  OLOG_WRN(TAG, "%s: no free watcher slot (%i in use); a consumer will not see history changes", series->id.text,
           TIMESERIES_WATCHERS);
  return -1;
}

void TimeSeries_Unwatch(TimeSeries* series, int index) {
  if (!series || index < 0 || index >= TIMESERIES_WATCHERS) return;
  series->watchers[index] = TimeSeriesWatcher{0, 0, 0};
}

int TimeSeries_TakeRewrite(TimeSeries* series, int index, uint64_t* earliest) {
  if (!series || index < 0 || index >= TIMESERIES_WATCHERS) return 0;
  TimeSeriesWatcher* w = &series->watchers[index];
  if (!w->active || !w->pending) return 0;
  if (earliest) *earliest = w->earliest;
  w->pending = 0;
  w->earliest = 0;
  return 1;
}

void TimeSeries_NotifyRewrite(TimeSeries* series, uint64_t time) {
  if (!series) return;
  for (TimeSeriesWatcher& w : series->watchers) {
    if (!w.active) continue;
    if (!w.pending || time < w.earliest) w.earliest = time;
    w.pending = 1;
  }
}

// ---- Removal, copy, diagnostics ----

int TimeSeries_Delete(TimeSeries* series) {
  if (!series || !series->path) return -1;
  if (s_Ops.remove(series->path) != 0) {
    OLOG_ERR(TAG, "TimeSeries Failed to remove file %s", series->path);
    return -1;
  }
  TimeSeriesMeta_Delete(series->id.text);
  return 0;
}

int TimeSeries_Export(TimeSeries* source, uint64_t from, uint64_t to, uint64_t interval,
                      TimeSeries* destination) {
  if (!source || !destination || source->interval == 0) return -1;
  if (from < source->start) from = source->start;
  uint64_t end = TimeSeries_GetEndTime(source);
  if (to > end) to = end;
  if (from >= to) return -1;
  if (TimeSeries_Create(destination, s_RoundDown(from, source->interval), interval, source->valueType) != 0)
    return -2;
  TimeSeries_SetUnit(destination, source->unit);
  for (uint64_t t = destination->start; t < to; t += interval) {
    uint64_t at = t;
    ComValue v;
    if (TimeSeries_GetValue(source, &at, &v, 1) == 0) TimeSeries_SetValue(destination, &at, &v, 1);
  }
  return 0;
}

// Scales a bit count to "bits", "bytes", "kB", "MB" or "GB".
static void TimeSeries_BitsToPrint(double bits, char* out, size_t size) {
  static const char* const units[] = {"bytes", "kB", "MB", "GB"};
  if (bits < 8) {
    snprintf(out, size, "%.2f bits", bits);
    return;
  }
  double amount = bits / 8;
  size_t i = 0;
  while (amount >= 1024 && i + 1 < sizeof units / sizeof units[0]) {
    amount /= 1024;
    i++;
  }
  snprintf(out, size, "%.2f %s", amount, units[i]);
}

void TimeSeries_Print(TimeSeries* series) {
  if (!series) return;
  if (series->valueType >= ComValue_Type_COUNT) OLOG_ERR(TAG, "type: UNKNOWN!");
  OLOG_DBG(TAG, "%s v%u type %s unit '%s' start %llu end %llu interval %llu ring %llu offset %llu",
           series->id.text, (unsigned)series->version, ComValue_Type_ToString(series->valueType), series->unit,
           (unsigned long long)series->start, (unsigned long long)TimeSeries_GetEndTime(series),
           (unsigned long long)series->interval, (unsigned long long)series->ringCapacity,
           (unsigned long long)series->ringOffset);
  if (series->interval == 0) return;
  static const struct {
    const char* name;
    uint64_t ms;
  } periods[] = {{"second", 1000ull},        {"minute", 60000ull},        {"hour", 3600000ull},
                 {"day", 86400000ull},       {"week", 7 * 86400000ull},   {"month", 31 * 86400000ull}};
  char text[32];
  for (const auto& period : periods) {
    // A block of 8 slots takes B + 2 bytes: (B + 2) bits per slot.
    TimeSeries_BitsToPrint((double)s_BlockBytes(series) * (double)period.ms / (double)series->interval, text,
                           sizeof text);
    OLOG_DBG(TAG, "per %s: %s", period.name, text);
  }
  TimeSeries_BitsToPrint((double)series->file.size * 8, text, sizeof text);
  OLOG_DBG(TAG, "file: %s", text);
}
