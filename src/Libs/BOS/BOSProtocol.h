// The booking-system wire format: signed requests, the response envelope, the
// booking list as bounded, sorted records, and the start of the fetch window.
// No state of its own. Log tag "BOSProtocol".
#pragma once

#include <cstddef>
#include <cstdint>

#include <jansson.h>

#define BOSPROTOCOL_API "1.1.13"
#define BOSPROTOCOL_MAX_TIME_S 32503680000ull  // the year 3000
#define BOSPROTOCOL_MAX_RESPONSE 4194304
#define BOSPROTOCOL_MAX_BOOKINGS 512
#define BOSPROTOCOL_MAX_TITLE 256
#define BOSPROTOCOL_MAX_SIGNATURE 128
#define BOSPROTOCOL_MAX_STATUS 9999

struct BOSProtocol_Booking {
  char id[37];        // as sent (case kept)
  char resource[37];  // the configured spelling
  uint64_t start;     // ms UTC
  uint64_t end;
  uint64_t created;   // 0 when absent or invalid
  int32_t heat;       // -1000 to 1000
  char* title;        // owned, at most 256 bytes
  char* signature;    // owned, at most 128 bytes
};

struct BOSProtocol_BookingList {
  BOSProtocol_Booking* bookings;  // owned, sorted on start (ties in arrival order)
  uint32_t count;
};

void BOSProtocol_Booking_Dispose(BOSProtocol_Booking* booking);
void BOSProtocol_BookingList_Dispose(BOSProtocol_BookingList* list);
// 0 for an unknown code (below -3), else the value.
int32_t BOSProtocol_ControlHeat(int32_t heat);

// 40 lower-case hex digits of HMAC-SHA1(clientKey, time + clientID + method).
// 0; -1 NULL argument; -2 key empty or over 256 bytes; -3 signed text empty or over 148 bytes.
int BOSProtocol_Token(const char* clientKey, const char* clientID, const char* method, uint64_t time, char out[41]);
// {"method", "client": {"api", "id", "time", "token"}, "payload"}; NULL when refused.
json_t* BOSProtocol_BuildRequest(const char* method, const char* clientID, const char* clientKey, uint64_t time,
                                 json_t* payload);
// 0; -1 NULL text or status, or no memory; -2 too long, not JSON or no object;
// -3 no "status" object; -4 no "code" 0..9999.
int BOSProtocol_ParseResponse(const char* text, int* outStatus, char** outMessage, json_t** outPayload);
int BOSProtocol_IsSuccess(int code);
// 0; -1 no list, or resources counted but not given; -2 payload or "list" of the wrong type; -3 no memory.
int BOSProtocol_ParseBookings(const json_t* payload, const char* const* resources, uint32_t resourceCount,
                              BOSProtocol_BookingList* list);
// 0; -1 invalid text (the "day" start given); -2 NULL out; -3 no local time (now given).
int BOSProtocol_ParseFetchFrom(const char* text, uint64_t now, uint64_t* out);
// Local midnight of today (1), this week's Monday (2) or the first of the month
// (3), moved by dayOffset calendar days. 0; -1 or -2 no local time; -3 bad kind.
int BOSProtocol_LocalAnchor(int kind, uint64_t now, int64_t dayOffset, uint64_t* out);

int BOSProtocol_IsUUID(const char* text);
int BOSProtocol_CopyUUID(const json_t* json, char out[37]);  // 0; -1 not a string; -2 length; -3 not a uuid
int BOSProtocol_EqualsNoCase(const char* a, const char* b);  // 1 equal
char* BOSProtocol_StrdupBounded(const char* text, size_t max);
// 0; -1 NULL; -2 negative; -3 string length; -4 non-digit; -5 type; -6 too large.
int BOSProtocol_ReadEpochS(const json_t* json, uint64_t* out);
