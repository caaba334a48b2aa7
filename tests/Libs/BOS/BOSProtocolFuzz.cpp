// libFuzzer target of the booking-system replies: the envelope, the booking
// list of its payload and, from the first line, a "fetchFrom" text.
#include <cstdint>
#include <cstring>
#include <string>

#include "BOS/BOSProtocol.h"
#include "WAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t line = text.find('\n');
  std::string fetch = text.substr(0, line == std::string::npos ? text.size() : line);
  uint64_t start = 0;
  BOSProtocol_ParseFetchFrom(fetch.c_str(), 1711841400000ull, &start);
  if (start > 1711841400000ull) __builtin_trap();
  int status = 0;
  char* message = nullptr;
  json_t* payload = nullptr;
  if (BOSProtocol_ParseResponse(text.c_str(), &status, &message, &payload) == 0) {
    const char* resources[] = {"1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b", "2c5f39cb-3fb2-4e4c-b4f6-f02ac6b8744c"};
    BOSProtocol_BookingList list;
    if (BOSProtocol_ParseBookings(payload, resources, 2, &list) == 0) {
      if (list.count > BOSPROTOCOL_MAX_BOOKINGS) __builtin_trap();
      for (uint32_t i = 0; i < list.count; i++) {
        const BOSProtocol_Booking& b = list.bookings[i];
        if (b.start >= b.end || (i > 0 && list.bookings[i - 1].start > b.start)) __builtin_trap();
        if (strlen(b.title) > BOSPROTOCOL_MAX_TITLE || strlen(b.signature) > BOSPROTOCOL_MAX_SIGNATURE) __builtin_trap();
      }
      BOSProtocol_BookingList_Dispose(&list);
    }
  }
  WAllocator_Free(message);
  json_decref(payload);
  return 0;
}
