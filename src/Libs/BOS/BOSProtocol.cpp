// The booking-system wire format.
#include "BOS/BOSProtocol.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DateTimeMS.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "wCom/Encryption/hmac_sha1.h"

static const char* const TAG = "BOSProtocol";

void BOSProtocol_Booking_Dispose(BOSProtocol_Booking* booking) {
  if (!booking) return;
  WAllocator_Free(booking->title);
  WAllocator_Free(booking->signature);
  booking->title = nullptr;
  booking->signature = nullptr;
}

void BOSProtocol_BookingList_Dispose(BOSProtocol_BookingList* list) {
  if (!list) return;
  for (uint32_t i = 0; i < list->count; i++) BOSProtocol_Booking_Dispose(&list->bookings[i]);
  WAllocator_Free(list->bookings);
  list->bookings = nullptr;
  list->count = 0;
}

int32_t BOSProtocol_ControlHeat(int32_t heat) { return heat < -3 ? 0 : heat; }

int BOSProtocol_IsUUID(const char* text) {
  if (!text || strlen(text) != 36) return 0;
  for (int i = 0; i < 36; i++) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return 0;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return 0;
    }
  }
  return 1;
}

int BOSProtocol_CopyUUID(const json_t* json, char out[37]) {
  if (out) out[0] = 0;
  if (!json_is_string(json)) return -1;
  const char* s = json_string_value(json);
  size_t n = json_string_length(json);
  while (n > 0 && (*s == ' ' || *s == '\t')) s++, n--;
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  if (n != 36) return -2;
  char copy[37];
  memcpy(copy, s, 36);
  copy[36] = 0;
  if (!BOSProtocol_IsUUID(copy)) return -3;
  if (out) memcpy(out, copy, 37);
  return 0;
}

int BOSProtocol_EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (;; a++, b++) {
    char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
    if (x != y) return 0;
    if (!x) return 1;
  }
}

char* BOSProtocol_StrdupBounded(const char* text, size_t max) {
  if (!text) text = "";
  size_t n = strlen(text);
  if (n > max) {
    n = max;
    while (n > 0 && ((uint8_t)text[n] & 0xC0) == 0x80) n--;  // never split a sequence
  }
  char* copy = (char*)WAllocator_Alloc(n + 1);
  if (!copy) return nullptr;
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

int BOSProtocol_ReadEpochS(const json_t* json, uint64_t* out) {
  if (out) *out = 0;
  if (!json || !out) return -1;
  uint64_t v = 0;
  if (json_is_integer(json)) {
    json_int_t i = json_integer_value(json);
    if (i < 0) return -2;
    v = (uint64_t)i;
  } else if (json_is_string(json)) {
    size_t n = json_string_length(json);
    const char* s = json_string_value(json);
    if (n < 1 || n > 11) return -3;
    for (size_t k = 0; k < n; k++) {
      if (s[k] < '0' || s[k] > '9') return -4;
      v = v * 10 + (uint64_t)(s[k] - '0');
    }
  } else {
    return -5;
  }
  if (v > BOSPROTOCOL_MAX_TIME_S) return -6;
  *out = v;
  return 0;
}

int BOSProtocol_Token(const char* clientKey, const char* clientID, const char* method, uint64_t time, char out[41]) {
  if (out) out[0] = 0;
  if (!clientKey || !clientID || !method || !out) return -1;
  size_t keyLength = strlen(clientKey);
  if (keyLength == 0 || keyLength > 256) return -2;
  char text[160];
  int n = snprintf(text, sizeof text, "%llu%s%s", (unsigned long long)time, clientID, method);
  if (n <= 0 || n > 148) return -3;
  uint8_t mac[20];
  OvexCore_hmac_sha1((const uint8_t*)clientKey, keyLength, (const uint8_t*)text, (size_t)n, mac, sizeof mac);
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 20; i++) {
    out[2 * i] = hex[mac[i] >> 4];
    out[2 * i + 1] = hex[mac[i] & 15];
  }
  out[40] = 0;
  return 0;
}

json_t* BOSProtocol_BuildRequest(const char* method, const char* clientID, const char* clientKey, uint64_t time,
                                 json_t* payload) {
  if (!method || !method[0] || strlen(method) >= 65 || !BOSProtocol_IsUUID(clientID)) return nullptr;
  if (time > BOSPROTOCOL_MAX_TIME_S) return nullptr;
  char token[41];
  if (BOSProtocol_Token(clientKey, clientID, method, time, token) != 0) return nullptr;
  json_t* body = payload ? json_incref(payload) : json_object();
  if (!body) return nullptr;
  return json_pack("{s:s, s:{s:s, s:s, s:I, s:s}, s:o}", "method", method, "client", "api", BOSPROTOCOL_API, "id",
                   clientID, "time", (json_int_t)time, "token", token, "payload", body);
}

int BOSProtocol_ParseResponse(const char* text, int* outStatus, char** outMessage, json_t** outPayload) {
  if (outStatus) *outStatus = 0;
  if (outMessage) *outMessage = nullptr;
  if (outPayload) *outPayload = nullptr;
  if (!text || !outStatus) return -1;
  size_t n = strnlen(text, (size_t)BOSPROTOCOL_MAX_RESPONSE + 1);
  if (n > BOSPROTOCOL_MAX_RESPONSE) return -2;
  json_error_t error;
  json_t* root = json_loadb(text, n, JSON_REJECT_DUPLICATES, &error);
  if (!json_is_object(root)) {
    json_decref(root);
    return -2;
  }
  json_t* status = json_object_get(root, "status");
  if (!json_is_object(status)) {
    json_decref(root);
    return -3;
  }
  json_t* code = json_object_get(status, "code");
  if (!json_is_integer(code) || json_integer_value(code) < 0 || json_integer_value(code) > BOSPROTOCOL_MAX_STATUS) {
    json_decref(root);
    return -4;
  }
  if (outMessage) {
    const char* msg = json_string_value(json_object_get(status, "msg"));
    *outMessage = BOSProtocol_StrdupBounded(msg ? msg : "", 256);
    if (!*outMessage) {
      json_decref(root);
      return -1;
    }
  }
  *outStatus = (int)json_integer_value(code);
  json_t* payload = json_object_get(root, "payload");
  if (outPayload && payload && !json_is_null(payload)) *outPayload = json_incref(payload);
  json_decref(root);
  return 0;
}

int BOSProtocol_IsSuccess(int code) {
  return code == 200 || code == 201 || code == 202 || code == 204 || code == 299 ? 1 : 0;
}

static int32_t s_Heat(const json_t* heat, int index) {
  double value;
  if (json_is_integer(heat)) {
    json_int_t v = json_integer_value(heat);
    if (v > 1000 || v < -1000) {
      int32_t bound = v > 1000 ? 1000 : -1000;
      OLOG_WRN(TAG, "booking #%d: heat out of range, clamped to %d", index, (int)bound);
      return bound;
    }
    return (int32_t)v;
  }
  if (!json_is_real(heat)) {
    OLOG_WRN(TAG, "booking #%d: heat missing or not a number, using 0", index);
    return 0;
  }
  value = json_real_value(heat);
  if (std::isnan(value)) {
    OLOG_WRN(TAG, "booking #%d: heat is not a number, using 0", index);
    return 0;
  }
  value = std::round(value);  // half away from zero
  if (value > 1000 || value < -1000) {
    int32_t bound = value > 1000 ? 1000 : -1000;
    OLOG_WRN(TAG, "booking #%d: heat out of range, clamped to %d", index, (int)bound);
    return bound;
  }
  return (int32_t)value;
}

int BOSProtocol_ParseBookings(const json_t* payload, const char* const* resources, uint32_t resourceCount,
                              BOSProtocol_BookingList* list) {
  if (!list || (resourceCount > 0 && !resources)) return -1;
  list->bookings = nullptr;
  list->count = 0;
  if (!payload || json_is_null(payload)) return 0;
  if (!json_is_object(payload)) return -2;
  const json_t* array = json_object_get(payload, "list");
  if (!array || json_is_null(array)) return 0;
  if (!json_is_array(array)) return -2;
  size_t total = json_array_size(array);
  if (total == 0) return 0;
  size_t room = total < BOSPROTOCOL_MAX_BOOKINGS ? total : BOSPROTOCOL_MAX_BOOKINGS;
  list->bookings = (BOSProtocol_Booking*)WAllocator_Calloc(sizeof(BOSProtocol_Booking) * room);
  if (!list->bookings) return -3;
  uint32_t dropped = 0;
  for (size_t i = 0; i < total; i++) {
    const json_t* e = json_array_get(array, i);
    if (!json_is_object(e)) continue;
    BOSProtocol_Booking b;
    memset(&b, 0, sizeof b);
    char resource[37];
    if (BOSProtocol_CopyUUID(json_object_get(e, "id"), b.id) != 0 ||
        BOSProtocol_CopyUUID(json_object_get(e, "resource"), resource) != 0)
      continue;
    const char* configured = nullptr;
    for (uint32_t k = 0; k < resourceCount && !configured; k++)
      if (BOSProtocol_EqualsNoCase(resources[k], resource)) configured = resources[k];
    if (!configured || !BOSProtocol_IsUUID(configured)) continue;
    memcpy(b.resource, configured, 37);
    uint64_t start = 0, end = 0, created = 0;
    if (BOSProtocol_ReadEpochS(json_object_get(e, "start"), &start) != 0 ||
        BOSProtocol_ReadEpochS(json_object_get(e, "end"), &end) != 0 || start >= end)
      continue;
    bool duplicate = false;
    for (uint32_t k = 0; k < list->count && !duplicate; k++)
      duplicate = BOSProtocol_EqualsNoCase(list->bookings[k].id, b.id);
    if (duplicate) continue;
    b.start = start * 1000;
    b.end = end * 1000;
    // Position: after every booking whose start is not later.
    uint32_t at = list->count;
    while (at > 0 && list->bookings[at - 1].start > b.start) at--;
    if (list->count == room && at == list->count) {
      dropped++;
      continue;
    }
    if (BOSProtocol_ReadEpochS(json_object_get(e, "created"), &created) == 0) b.created = created * 1000;
    b.heat = s_Heat(json_object_get(e, "heat"), (int)i);
    if (b.heat < -3) OLOG_WRN(TAG, "booking %s: unknown heat code %d, controlled as 0", b.id, (int)b.heat);
    const char* title = json_string_value(json_object_get(e, "title"));
    const char* signature = json_string_value(json_object_get(e, "signature"));
    b.title = BOSProtocol_StrdupBounded(title, BOSPROTOCOL_MAX_TITLE);
    b.signature = BOSProtocol_StrdupBounded(signature, BOSPROTOCOL_MAX_SIGNATURE);
    if (!b.title || !b.signature) {
      BOSProtocol_Booking_Dispose(&b);
      BOSProtocol_BookingList_Dispose(list);
      return -3;
    }
    if (list->count == room) {
      BOSProtocol_Booking_Dispose(&list->bookings[list->count - 1]);
      list->count--;
      dropped++;
    }
    memmove(&list->bookings[at + 1], &list->bookings[at], sizeof(BOSProtocol_Booking) * (list->count - at));
    list->bookings[at] = b;
    list->count++;
  }
  if (dropped > 0)
    OLOG_WRN(TAG, "booking cap %u reached: %u bookings with the latest starts dropped", (unsigned)BOSPROTOCOL_MAX_BOOKINGS,
             (unsigned)dropped);
  return 0;
}

int BOSProtocol_LocalAnchor(int kind, uint64_t now, int64_t dayOffset, uint64_t* out) {
  if (out) *out = 0;
  if (!out || kind < 1 || kind > 3) return -3;
  DateTimeMS dt;
  memset(&dt, 0, sizeof dt);
  if (DateTimeMS_SetEpoch(&dt, now) != 0) return -1;
  int back = 0;
  if (kind == 2) back = (dt.local.tm.tm_wday + 6) % 7;  // days since Monday
  if (DateTimeMS_Set(&dt, -1, -1, kind == 3 ? 1 : dt.local.tm.tm_mday, 0, 0, 0, 0) != 0) return -2;
  int64_t days = dayOffset - back;
  if (days < -1000000 || days > 1000000) return -2;
  if (days != 0 && DateTimeMS_AddDays(&dt, (int)days) != 0) return -2;
  *out = dt.epoch;
  return 0;
}

int BOSProtocol_ParseFetchFrom(const char* text, uint64_t now, uint64_t* out) {
  if (!out) return -2;
  *out = now;
  static const char* const anchors[] = {"now", "day", "week", "month"};
  int kind = -1;
  size_t n = text ? strlen(text) : 0;
  size_t rest = 0;
  bool valid = text && n >= 1 && n <= 32;
  for (int k = 0; valid && k < 4 && kind < 0; k++) {
    size_t len = strlen(anchors[k]);
    if (strncmp(text, anchors[k], len) == 0) {
      kind = k;
      rest = len;
    }
  }
  valid = valid && kind >= 0;
  int sign = 0;
  uint64_t amount = 0;
  char unit = 0;
  if (valid && rest < n) {
    sign = text[rest] == '+' ? 1 : text[rest] == '-' ? -1 : 0;
    size_t digits = 0;
    size_t p = rest + 1;
    while (p < n && text[p] >= '0' && text[p] <= '9' && digits < 7) {
      amount = amount * 10 + (uint64_t)(text[p] - '0');
      p++;
      digits++;
    }
    unit = p < n ? text[p] : 0;
    valid = sign != 0 && digits >= 1 && digits <= 6 && p + 1 == n &&
            (unit == 'd' || unit == 'h' || unit == 'm' || unit == 'w');
  }
  int rc = 0;
  if (!valid) {
    OLOG_WRN(TAG, "fetchFrom \"%.32s\" is invalid, using \"day\"", text ? text : "(null)");
    kind = 1;
    sign = 0;
    rc = -1;
  }
  uint64_t unitMs = unit == 'd' ? 86400000ull : unit == 'h' ? 3600000ull : unit == 'm' ? 60000ull : 604800000ull;
  uint64_t start = now;
  uint64_t shift = 0;  // fixed duration
  if (kind == 0) {
    shift = sign ? amount * unitMs : 0;
  } else {
    int64_t days = 0;
    if (sign && (unit == 'd' || unit == 'w')) days = sign * (int64_t)(unit == 'w' ? amount * 7 : amount);
    else if (sign) shift = amount * unitMs;
    if (BOSProtocol_LocalAnchor(kind, now, days, &start) != 0) {
      OLOG_WRN(TAG, "fetchFrom: local time unavailable, window starts now");
      *out = now;
      return -3;
    }
  }
  if (shift) {
    if (sign < 0)
      start = start > shift ? start - shift : 0;
    else
      start = start > UINT64_MAX - shift ? UINT64_MAX : start + shift;
  }
  *out = start > now ? now : start;
  return rc;
}
