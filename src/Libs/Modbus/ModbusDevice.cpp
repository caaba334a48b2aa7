#include "Modbus/ModbusDevice.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "JSON/JSON.h"
#include "Modbus/ModbusMaster.h"
#include "Numeric.h"
#include "OLog/OLog.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "strlib.h"

static const char* const TAG = "Modbus";

// ---- combine modes ----

struct CombineRow {
  const char* name;
  uint8_t code;
  uint8_t registers;
};
static constexpr CombineRow kCombine[] = {
    {"raw16", 0, 1},       {"raw16s", 1, 1},      {"uint32_be", 10, 2},  {"uint32_le", 11, 2},  {"int32_be", 12, 2},
    {"int32_le", 13, 2},   {"float32_be", 20, 2}, {"float32_le", 21, 2}, {"uint64_be", 30, 4},  {"uint64_le", 31, 4},
    {"int64_be", 32, 4},   {"int64_le", 33, 4},   {"float64_be", 40, 4}, {"float64_le", 41, 4},
};

uint8_t ModbusCombine_Parse(const char* name) {
  for (const CombineRow& row : kCombine)
    if (name && strcmp(row.name, name) == 0) return row.code;
  char shown[64];
  strPrintable(name, shown, sizeof shown);
  if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
    OLOG_ERR(TAG, "ModbusCombine_Parse: Unknown combine mode '%s', defaulting to raw16", shown);
  return ModbusCombine_Raw16;
}

int ModbusCombine_RegisterCount(uint8_t combine) {
  for (const CombineRow& row : kCombine)
    if (row.code == combine) return row.registers;
  return 1;
}

static bool s_LittleEndian(uint8_t combine) { return combine % 2 == 1 && combine >= 10; }

// The registers as one word, r0 most significant (big-endian modes) or least.
static uint64_t s_Word(const ModbusPoint* m, int n) {
  uint64_t word = 0;
  for (int i = 0; i < n; i++) {
    int k = s_LittleEndian(m->combine) ? n - 1 - i : i;
    uint16_t r = k < m->count ? m->registers[k].lastValue : 0;
    word = (word << 16) | r;
  }
  return word;
}

static void s_Split(uint8_t combine, uint64_t word, int n, uint16_t out[4]) {
  for (int i = 0; i < n; i++) {
    int shift = 16 * (n - 1 - i);
    int k = s_LittleEndian(combine) ? n - 1 - i : i;
    out[k] = (uint16_t)(word >> shift);
  }
}

static void s_SetFloat(ComValue* out, float f) {
  if (out->type == ComValue_Type_NONE || ComValue_SetFloat(out, f, false) != 0) ComValue_SetFloat(out, f, true);
}

int ModbusPoint_CombineToComValue(const ModbusPoint* m, ComValue* out) {
  if (!m || !out) return -1;
  ComValue value;
  if (m->point) value = m->point->value;
  else ComValue_Clear(&value);
  const float scale = m->scale, offset = m->offset;
  switch (m->combine) {
    case ModbusCombine_Raw16s:
      s_SetFloat(&value, (float)(int16_t)s_Word(m, 1) * scale + offset);
      break;
    case ModbusCombine_UInt32BE:
    case ModbusCombine_UInt32LE:
      s_SetFloat(&value, (float)(uint32_t)s_Word(m, 2) * scale + offset);
      break;
    case ModbusCombine_Int32BE:
    case ModbusCombine_Int32LE:
      s_SetFloat(&value, (float)(int32_t)(uint32_t)s_Word(m, 2) * scale + offset);
      break;
    case ModbusCombine_Float32BE:
    case ModbusCombine_Float32LE: {
      uint32_t bits = (uint32_t)s_Word(m, 2);
      float f;
      memcpy(&f, &bits, 4);
      s_SetFloat(&value, f * scale + offset);
      break;
    }
    case ModbusCombine_UInt64BE:
    case ModbusCombine_UInt64LE:
    case ModbusCombine_Int64BE:
    case ModbusCombine_Int64LE: {
      uint64_t word = s_Word(m, 4);
      bool isSigned = m->combine >= ModbusCombine_Int64BE;
      if (isSigned) ComValue_SetInt64(&value, (int64_t)word);
      else ComValue_SetUInt64(&value, word);
      if (scale != 1.0f || offset != 0.0f) {
        double d = (isSigned ? (double)(int64_t)word : (double)word) * (double)scale + (double)offset;
        ComValue_SetFloat(&value, (float)d, false);
      }
      break;
    }
    case ModbusCombine_Float64BE:
    case ModbusCombine_Float64LE: {
      uint64_t bits = s_Word(m, 4);
      double d;
      memcpy(&d, &bits, 8);
      ComValue_SetDouble(&value, d * (double)scale + (double)offset, true);
      break;
    }
    default:
      s_SetFloat(&value, (float)(uint16_t)s_Word(m, 1) * scale + offset);
      break;
  }
  *out = value;
  return 0;
}

// An integer value saturated to [lo, hi]: integers exactly, floating values cut toward zero.
static int s_Integer(const ComValue* value, double scaled, bool useScaled, int64_t lo, int64_t hi, int64_t* out) {
  int64_t x;
  if (!useScaled && value->type >= ComValue_Type_UI8 && value->type <= ComValue_Type_I64 &&
      value->type != ComValue_Type_UI64) {
    x = ComValue_ToInt64(value);
  } else if (!useScaled && value->type == ComValue_Type_UI64) {
    uint64_t u = ComValue_ToUInt64(value);
    x = u > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)u;
  } else {
    if (std::isnan(scaled) || (!ComValue_IsNumber(value) && value->type != ComValue_Type_BOOL)) return -2;
    x = Numeric_DoubleToInt64(scaled);
  }
  *out = x < lo ? lo : x > hi ? hi : x;
  return 0;
}

int ModbusPoint_DecomposeFromComValue(const ModbusPoint* m, const ComValue* value, uint16_t out[4]) {
  if (!m || !value || !out) return -1;
  memset(out, 0, 4 * sizeof out[0]);
  const double v = ComValue_ToDouble(value);
  const double scale = m->scale != 0.0f ? (double)m->scale : 1.0;
  const double scaled = (v - (double)m->offset) / scale;
  int64_t x = 0;
  switch (m->combine) {
    case ModbusCombine_Raw16:
      if (s_Integer(value, (double)(float)scaled, true, 0, 65535, &x) != 0) return -2;
      out[0] = (uint16_t)x;
      return 0;
    case ModbusCombine_Raw16s:
      if (s_Integer(value, (double)(float)scaled, true, -32768, 32767, &x) != 0) return -2;
      out[0] = (uint16_t)(int16_t)x;
      return 0;
    case ModbusCombine_UInt32BE:
    case ModbusCombine_UInt32LE:
      if (s_Integer(value, v, false, 0, UINT32_MAX, &x) != 0) return -2;
      s_Split(m->combine, (uint64_t)x, 2, out);
      return 0;
    case ModbusCombine_Int32BE:
    case ModbusCombine_Int32LE:
      if (s_Integer(value, v, false, INT32_MIN, INT32_MAX, &x) != 0) return -2;
      s_Split(m->combine, (uint32_t)(int32_t)x, 2, out);
      return 0;
    case ModbusCombine_Float32BE:
    case ModbusCombine_Float32LE: {
      float f = (float)scaled;
      uint32_t bits;
      memcpy(&bits, &f, 4);
      s_Split(m->combine, bits, 2, out);
      return 0;
    }
    case ModbusCombine_UInt64BE:
    case ModbusCombine_UInt64LE: {
      uint64_t u;
      if (value->type >= ComValue_Type_UI8 && value->type <= ComValue_Type_UI64) {
        u = ComValue_ToUInt64(value);
      } else if (value->type >= ComValue_Type_I8 && value->type <= ComValue_Type_I64) {
        int64_t s = ComValue_ToInt64(value);
        u = s < 0 ? 0 : (uint64_t)s;
      } else {
        if (std::isnan(v) || (!ComValue_IsNumber(value) && value->type != ComValue_Type_BOOL)) return -2;
        u = v <= 0 ? 0 : Numeric_DoubleToUInt64(v);
      }
      s_Split(m->combine, u, 4, out);
      return 0;
    }
    case ModbusCombine_Int64BE:
    case ModbusCombine_Int64LE:
      if (s_Integer(value, v, false, INT64_MIN, INT64_MAX, &x) != 0) return -2;
      s_Split(m->combine, (uint64_t)x, 4, out);
      return 0;
    case ModbusCombine_Float64BE:
    case ModbusCombine_Float64LE: {
      uint64_t bits;
      memcpy(&bits, &scaled, 8);
      s_Split(m->combine, bits, 4, out);
      return 0;
    }
    default:
      return -2;
  }
}

void ModbusPoint_Parse(ModbusPoint* m, const json_t* d, int master) {
  m->combine = ModbusCombine_Parse(JSON_getString(d, "combine", "raw16", nullptr));
  m->scale = (float)JSON_getDouble(d, "scale", 1.0, nullptr);
  if (m->scale == 0.0f || std::isnan(m->scale)) m->scale = 1.0f;
  m->offset = (float)JSON_getDouble(d, "offset", 0.0, nullptr);
  if (std::isnan(m->offset)) m->offset = 0.0f;
  m->pollInterval = master ? JSON_getInt(d, "poll_interval", 1000, nullptr) : 0;
  m->count = 0;
  json_t* registers = json_object_get(d, "registers");
  for (size_t i = 0; i < json_array_size(registers) && m->count < MODBUS_POINT_REGISTERS; i++) {
    json_t* r = json_array_get(registers, i);
    m->registers[m->count].function = (uint8_t)JSON_getInt(r, "function", 3, nullptr);
    m->registers[m->count].address = (uint16_t)JSON_getInt(r, "address", 0, nullptr);
    m->count++;
  }
  if (m->count == 0) {
    m->registers[0].function = (uint8_t)JSON_getInt(d, "modbus_function", 3, nullptr);
    m->registers[0].address = (uint16_t)JSON_getInt(d, "modbus_address", 0, nullptr);
    m->count = 1;
  }
}

// The points of "points" (64 at most; an existing point of the name is kept).
static int s_MakePoints(VirtualDevice* device, json_t* data, ModbusPoint* points, int master, const char* who,
                        const char* countWarning) {
  json_t* list = json_object_get(data, "points");
  int n = 0;
  for (size_t i = 0; n < MODBUS_POINTS; i++) {
    json_t* d = json_array_get(list, i);
    if (!d) break;
    const char* name = json_string_value(json_object_get(d, "name"));
    if (!name) continue;
    VirtualPoint* point = nullptr;
    if (VirtualDevice_GetPoint(device, name, &point) != 0) {
      int rc = VirtualDevice_CreatePoint(device, json_deep_copy(d), &point);
      if (rc != 0 || !point) {
        if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "%s: CreatePoint(%s) failed: %d", who, name, rc);
        continue;
      }
    }
    ModbusPoint* m = &points[n++];
    memset(m, 0, sizeof *m);
    m->point = point;
    ModbusPoint_Parse(m, d, master);
    int expected = ModbusCombine_RegisterCount(m->combine);
    if (expected != m->count && OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
      OLOG_WRN(TAG, countWarning, name, expected, (int)m->count);
  }
  return n;
}

static bool s_Contiguous(const ModbusPoint* m) {
  for (int i = 1; i < m->count; i++)
    if (m->registers[i].function != m->registers[0].function ||
        m->registers[i].address != (uint16_t)(m->registers[0].address + i))
      return false;
  return true;
}

static void s_Put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

static const char* s_Name(const ModbusPoint* m) { return m->point && m->point->name ? m->point->name : "?"; }

// ---- master devices ----

void ModbusMasterDevice_Subscribe(ModbusMasterDevice* r) {
  if (!r || !ModbusMaster_IsReady(r->master)) return;
  for (int i = 0; i < r->pointCount; i++) {
    ModbusPoint* m = &r->points[i];
    if (!m->point || m->point->direction != 1) continue;
    uint8_t record[10];
    uint32_t interval = (uint32_t)(m->pollInterval > 0 ? m->pollInterval : 1000);
    auto send = [&](uint8_t fc, uint16_t address, uint16_t count) {
      record[0] = r->slaveId;
      record[1] = fc;
      s_Put16(record + 2, address);
      s_Put16(record + 4, count);
      record[6] = (uint8_t)(interval >> 24);
      record[7] = (uint8_t)(interval >> 16);
      record[8] = (uint8_t)(interval >> 8);
      record[9] = (uint8_t)interval;
      ModbusMaster_Subscribe(r->master, record);
    };
    if (s_Contiguous(m)) {
      send(m->registers[0].function, m->registers[0].address, (uint16_t)m->count);
    } else {
      if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG))
        OLOG_WRN(TAG, "Point '%s' has non-contiguous or mixed-fc registers — falling back to per-register subscribe",
                 s_Name(m));
      for (int k = 0; k < m->count; k++) send(m->registers[k].function, m->registers[k].address, 1);
    }
  }
}

static void s_Unsubscribe(ModbusMasterDevice* r) {
  if (!ModbusMaster_IsReady(r->master)) return;
  for (int i = 0; i < r->pointCount; i++) {
    ModbusPoint* m = &r->points[i];
    if (!m->point || m->point->direction != 1) continue;
    uint8_t record[6];
    auto send = [&](uint8_t fc, uint16_t address, uint16_t count) {
      record[0] = r->slaveId;
      record[1] = fc;
      s_Put16(record + 2, address);
      s_Put16(record + 4, count);
      ModbusMaster_Unsubscribe(r->master, record);
    };
    if (s_Contiguous(m)) send(m->registers[0].function, m->registers[0].address, (uint16_t)m->count);
    else
      for (int k = 0; k < m->count; k++) send(m->registers[k].function, m->registers[k].address, 1);
  }
}

static bool s_AllValid(const ModbusPoint* m) {
  for (int k = 0; k < m->count; k++)
    if (!m->registers[k].valid) return false;
  return true;
}

// Values of one table from start on: each goes to the first point with that
// register; received (slave) or set (master) once all of the point's registers are valid.
static void s_TakeValues(ModbusPoint* points, int pointCount, uint8_t fc, uint16_t start, const uint8_t* values,
                         uint32_t count, int asReceived) {
  for (uint32_t i = 0; i < count; i++) {
    uint16_t address = (uint16_t)(start + i);
    uint16_t value = (uint16_t)((values[2 * i] << 8) | values[2 * i + 1]);
    for (int p = 0; p < pointCount; p++) {
      ModbusPoint* m = &points[p];
      int k = 0;
      while (k < m->count && !(m->registers[k].function == fc && m->registers[k].address == address)) k++;
      if (k == m->count) continue;
      if (asReceived && (!m->point || m->point->direction != 1)) break;
      m->registers[k].lastValue = value;
      m->registers[k].valid = 1;
      if (m->point && s_AllValid(m)) {
        ComValue combined;
        ModbusPoint_CombineToComValue(m, &combined);
        int rc = asReceived ? VirtualPoint_ReceivedValue(m->point, &combined) : VirtualPoint_SetValue(m->point, &combined);
        if (rc < 0 && OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
          OLOG_ERR(TAG, asReceived ? "ReceivedValue failed for '%s': %d" : "SetValue failed for '%s': %d", s_Name(m),
                   rc);
      }
      break;
    }
  }
}

void ModbusMasterDevice_OnValue(ModbusMasterDevice* r, const uint8_t* payload, uint16_t length) {
  if (!r || !payload || length < 6) return;
  uint32_t count = (uint32_t)((payload[4] << 8) | payload[5]);
  uint32_t held = (uint32_t)(length - 6) / 2;
  s_TakeValues(r->points, r->pointCount, payload[1], (uint16_t)((payload[2] << 8) | payload[3]), payload + 6,
               count < held ? count : held, 0);
  r->online = 1;
}

void ModbusMasterDevice_OnError(ModbusMasterDevice* r, const uint8_t* payload, uint16_t length) {
  if (!r || !payload || length < 5) return;
  if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
    OLOG_ERR(TAG, "Error slave_id=%d fc=%d addr=%d code=%d", (int)payload[0], (int)payload[1],
             (int)((payload[2] << 8) | payload[3]), (int)payload[4]);
  if (payload[4] == 145) r->online = 0;
}

void ModbusMasterDevice_OnStatus(ModbusMasterDevice* r, const uint8_t* payload, uint16_t length) {
  if (!r || !payload || length < 2) return;
  r->online = payload[1] == 1 ? 1 : 0;
}

int ModbusMasterDevice_Work(ModbusMasterDevice* r) {
  if (!r || !r->master || !ModbusMaster_IsReady(r->master)) return 1;
  int result = 1;
  for (int i = 0; i < r->pointCount; i++) {
    ModbusPoint* m = &r->points[i];
    if (!m->point || m->point->direction != 0) continue;
    VirtualPoint_GetValue(m->point, nullptr);
    if (!m->point->pushPending) continue;
    uint16_t registers[4];
    if (ModbusPoint_DecomposeFromComValue(m, &m->point->value, registers) != 0) {
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
        OLOG_ERR(TAG, "Point '%s': value %s has no register form - not written", s_Name(m),
                 ComValue_ToString(&m->point->value));
      m->point->pushPending = 0;
      continue;
    }
    bool allSent = true;
    for (int k = 0; k < m->count && k < 4; k++) {
      uint8_t record[8];
      uint8_t fc = m->registers[k].function;
      record[0] = r->slaveId;
      record[1] = fc == 1 ? 5 : fc == 3 ? 6 : fc;
      s_Put16(record + 2, m->registers[k].address);
      s_Put16(record + 4, 1);
      s_Put16(record + 6, registers[k]);
      int rc = ModbusMaster_Write(r->master, record);
      if (rc != 0) {
        allSent = false;
        if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
          OLOG_ERR(TAG, "Write failed slave_id=%d addr=%d: %d", (int)r->slaveId, (int)m->registers[k].address, rc);
      }
    }
    if (allSent) m->point->pushPending = 0;
    else result = 0;
  }
  return result;
}

int ModbusMasterDevice_Create(VirtualModel*, void*, json_t* data, VirtualDevice* device) {
  ModbusMasterDevice* r = (ModbusMasterDevice*)WAllocator_Calloc(sizeof(ModbusMasterDevice));
  if (!r) return -1;
  r->device = device;
  r->slaveId = (uint8_t)JSON_getInt(data, "slave_id", 1, nullptr);
  const char* host = json_string_value(json_object_get(data, "tcp_host"));
  const char* port = json_string_value(json_object_get(data, "port"));
  int inner = 0;
  if (!host && !port) {
    inner = -2;
  } else {
    if (g_ModbusMasterRegistry) {
      if (host) {
        r->master = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, host,
                                                        JSON_getInt(data, "tcp_port", 502, nullptr));
      } else {
        const char* parity = JSON_getString(data, "parity", "N", nullptr);
        r->master = ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, port, JSON_getInt(data, "baud", 9600, nullptr),
                                                     parity[0] ? parity[0] : 'N',
                                                     JSON_getInt(data, "data_bits", 8, nullptr),
                                                     JSON_getInt(data, "stop_bits", 1, nullptr));
      }
    }
    if (!r->master) {
      char shown[64];
      strPrintable(host ? host : port, shown, sizeof shown);
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "Failed to get/create master for %s", shown);
      inner = -3;
    }
  }
  if (inner == 0) {
    r->pointCount = s_MakePoints(device, data, r->points, 1, "ModbusMasterDevice",
                                 "Point '%s' combine mode expects %d registers but got %d");
    int rc = ModbusMaster_AddSlave(r->master, r);
    if (rc != 0) {
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "ModbusMasterDevice: ModbusMaster_AddSlave failed: %d", rc);
      inner = -4;
    }
  }
  if (inner != 0) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "ModbusMasterDevice_Create: _Initialize failed: %d", inner);
    WAllocator_Free(r);
    return -2;
  }
  ModbusMasterDevice_Subscribe(r);
  device->modelHandle = r;
  return 0;
}

int ModbusMasterDevice_Destroy(void*, const char* deviceId) {
  VirtualDevice* device = nullptr;
  if (!deviceId || VirtualManager_GetDeviceByID(deviceId, &device) != 0) return -1;
  ModbusMasterDevice* r = (ModbusMasterDevice*)device->modelHandle;
  if (r) {
    s_Unsubscribe(r);
    ModbusMaster_RemoveSlave(r->master, r);
    WAllocator_Free(r);
    device->modelHandle = nullptr;
  }
  return 0;
}

// ---- slave devices ----

// Every register of the point as a set-registers frame: true when all were sent.
static bool s_SendSet(ModbusSlaveDevice* r, ModbusPoint* m, const uint16_t registers[4], bool logFailure) {
  bool ok = true;
  for (int k = 0; k < m->count && k < 4; k++) {
    uint8_t record[7];
    record[0] = m->registers[k].function;
    s_Put16(record + 1, m->registers[k].address);
    s_Put16(record + 3, 1);
    s_Put16(record + 5, registers[k]);
    int rc = ModbusDaemon_SendSetRegister(&r->daemon, record);
    if (rc != 0) ok = false;
    if (rc != 0 && logFailure && OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "ModbusSlaveDevice: SendSetRegister failed for '%s' addr=%d: %d", s_Name(m),
               (int)m->registers[k].address, rc);
  }
  return ok;
}

void ModbusSlaveDevice_OnReady(int ready, void* user) {
  ModbusSlaveDevice* r = (ModbusSlaveDevice*)user;
  if (!r) return;
  if (!ready) {
    r->online = 0;
    return;
  }
  for (int i = 0; i < r->pointCount; i++) {
    ModbusPoint* m = &r->points[i];
    if (!m->point || m->point->direction != 0) continue;
    VirtualPoint_GetValue(m->point, nullptr);
    uint16_t registers[4];
    if (ModbusPoint_DecomposeFromComValue(m, &m->point->value, registers) == 0) s_SendSet(r, m, registers, false);
  }
}

void ModbusSlaveDevice_OnMessage(const ModbusFrameHeader* header, const uint8_t* payload, void* user) {
  ModbusSlaveDevice* r = (ModbusSlaveDevice*)user;
  if (!r || !header) return;
  if (header->type == ModbusFrame_Status) {
    if (header->length >= 2 && payload[0] == 0) r->online = payload[1] == 1 ? 1 : 0;
  } else if (header->type == ModbusFrame_RegistersWritten) {
    if (header->length < 5) return;
    uint32_t count = (uint32_t)((payload[3] << 8) | payload[4]);
    uint32_t held = (uint32_t)(header->length - 5) / 2;
    s_TakeValues(r->points, r->pointCount, payload[0], (uint16_t)((payload[1] << 8) | payload[2]), payload + 5,
                 count < held ? count : held, 1);
  } else if (OLog_ShouldLog(OLOG_LEVEL_WRN, TAG)) {
    OLOG_WRN(TAG, "(%s): Unexpected message type %d", r->daemon.name, (int)header->type);
  }
}

int ModbusSlaveDevice_Work(ModbusSlaveDevice* r) {
  if (!r || !ModbusDaemon_IsReady(&r->daemon)) return 1;
  int result = 1;
  for (int i = 0; i < r->pointCount; i++) {
    ModbusPoint* m = &r->points[i];
    if (!m->point || m->point->direction != 0) continue;
    ComValue value;
    if (VirtualPoint_GetValue(m->point, &value) != 0) continue;
    uint16_t registers[4];
    if (ModbusPoint_DecomposeFromComValue(m, &value, registers) == 0 && !s_SendSet(r, m, registers, true)) result = 0;
    VirtualPoint_SetValue(m->point, &value);
  }
  return result;
}

int ModbusSlaveDevice_Create(VirtualModel*, void*, json_t* data, VirtualDevice* device) {
  ModbusSlaveDevice* r = (ModbusSlaveDevice*)WAllocator_Calloc(sizeof(ModbusSlaveDevice));
  if (!r) return -1;
  r->device = device;
  const char* bind = json_string_value(json_object_get(data, "tcp_bind"));
  const char* port = json_string_value(json_object_get(data, "port"));
  int nbBits = JSON_getInt(data, "nb_bits", 0, nullptr), nbInputBits = JSON_getInt(data, "nb_input_bits", 0, nullptr);
  int nbRegisters = JSON_getInt(data, "nb_registers", 100, nullptr);
  int nbInputRegisters = JSON_getInt(data, "nb_input_registers", 0, nullptr);
  int inner = 0;
  if (!bind && !port) {
    inner = -1;
  } else if (!g_ModbusMasterRegistry) {
    inner = -2;
  } else {
    int rc;
    if (bind) {
      rc = ModbusDaemon_InitializeSlaveTCP(&r->daemon, bind, JSON_getInt(data, "tcp_port", 502, nullptr), nbBits,
                                           nbInputBits, nbRegisters, nbInputRegisters,
                                           g_ModbusMasterRegistry->daemonPath, ModbusSlaveDevice_OnMessage,
                                           ModbusSlaveDevice_OnReady, r);
    } else {
      const char* parity = JSON_getString(data, "parity", "N", nullptr);
      rc = ModbusDaemon_InitializeSlaveRTU(&r->daemon, port, JSON_getInt(data, "baud", 9600, nullptr),
                                           parity[0] ? parity[0] : 'N', JSON_getInt(data, "data_bits", 8, nullptr),
                                           JSON_getInt(data, "stop_bits", 1, nullptr), nbBits, nbInputBits,
                                           nbRegisters, nbInputRegisters, g_ModbusMasterRegistry->daemonPath,
                                           ModbusSlaveDevice_OnMessage, ModbusSlaveDevice_OnReady, r);
    }
    if (rc != 0) {
      if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "ModbusSlaveDevice: Failed to initialize daemon: %d", rc);
      ModbusDaemon_Dispose(&r->daemon);
      inner = -3;
    }
  }
  if (inner != 0) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "ModbusSlaveDevice_Create: _Initialize failed: %d", inner);
    WAllocator_Free(r);
    return -2;
  }
  r->pointCount = s_MakePoints(device, data, r->points, 0, "ModbusSlaveDevice",
                               "Point '%s' combine mode expects %d register(s) but got %d");
  device->modelHandle = r;
  return 0;
}

int ModbusSlaveDevice_Destroy(void*, const char* deviceId) {
  VirtualDevice* device = nullptr;
  if (!deviceId || VirtualManager_GetDeviceByID(deviceId, &device) != 0) return -1;
  ModbusSlaveDevice* r = (ModbusSlaveDevice*)device->modelHandle;
  if (r) {
    ModbusDaemon_Dispose(&r->daemon);
    memset(r, 0, sizeof *r);
    WAllocator_Free(r);
    device->modelHandle = nullptr;
  }
  return 0;
}

// ---- the model ----

static const char* s_Type(const VirtualDevice* device) {
  return JSON_getString(device->description, "data/type", "", nullptr);
}

int MBS_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device) {
  int error = 0;
  const char* type = JSON_getString(data, "type", nullptr, &error);
  if (!type) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
      OLOG_ERR(TAG, "MBS_Create: missing required 'type' field in data (expected 'master' or 'slave')");
    return -1;
  }
  if (strcmp(type, "master") == 0) return ModbusMasterDevice_Create(model, context, data, device);
  if (strcmp(type, "slave") == 0) return ModbusSlaveDevice_Create(model, context, data, device);
  char shown[64];
  strPrintable(type, shown, sizeof shown);
  if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG))
    OLOG_ERR(TAG, "MBS_Create: unknown type '%s' (expected 'master' or 'slave')", shown);
  return -2;
}

int MBS_Destroy(void* context, const char* deviceId) {
  VirtualDevice* device = nullptr;
  if (!deviceId || VirtualManager_GetDeviceByID(deviceId, &device) != 0) return -1;
  return strcmp(s_Type(device), "slave") == 0 ? ModbusSlaveDevice_Destroy(context, deviceId)
                                               : ModbusMasterDevice_Destroy(context, deviceId);
}

int MBS_Register(void) {
  VirtualModel* model = VirtualManager_GetModel("MBS");
  if (model) {
    // A start after a stop: the devices kept by the manager get their records again.
    if (!g_VirtualManager) return 1;
    for (LinkedListNode* node = g_VirtualManager->devices.first; node; node = node->next) {
      VirtualDevice* device = (VirtualDevice*)node->item;
      if (device->model != model || device->modelHandle) continue;
      json_t* data = json_object_get(device->description, "data");
      if (data) MBS_Create(model, model->context, data, device);
    }
    return 1;
  }
  model = VirtualManager_RegisterModel(nullptr, "device", "MBS", "Modbus Device");
  if (!model) {
    if (OLog_ShouldLog(OLOG_LEVEL_ERR, TAG)) OLOG_ERR(TAG, "MBS_Register: VirtualManager_RegisterModel failed");
    return -1;
  }
  model->create = MBS_Create;
  model->destroy = MBS_Destroy;
  return 0;
}
