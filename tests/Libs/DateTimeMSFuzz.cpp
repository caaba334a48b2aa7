// libFuzzer target of the date-time parsers: my_strptime, DateTimeMS_Parse,
// DateTimeMS_ParseCustom and DateTimeMS_ParseLocalToEpoch, in UTC and in a local
// zone with daylight saving. First byte: bit 0 UTC, the rest picks one of the
// formats the program uses or, past the list, takes the format from the input
// (text up to the first NUL); the remaining bytes are the text. my_strptime must
// stop inside the text, and a parsed instant must format without failing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DateTimeMS.h"
#include "FuzzSupport.h"

namespace {

const char* const kFormats[] = {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d", "%H:%M:%S", "%Y-%m-%dT%H:%M:%S",
                                "%d %b %Y %H:%M:%S", "%e %B %y",  "%a, %d %b %Y %H:%M:%S", "%d%%"};
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

int Ready(void) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  DateTimeMS_SetTimeZoneReadyFunc(Ready);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int utc = data[0] & 1;
  size_t pick = (data[0] >> 1) % (kFormatCount + 1);
  std::string format, text;
  if (pick < kFormatCount) {
    format = kFormats[pick];
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    std::vector<std::string> parts = ovexfuzz::Parts(data + 1, size - 1, 2);
    format = parts[0];
    text = parts[1];
  }
  const char* t = text.c_str();

  struct tm tm;
  memset(&tm, 0xff, sizeof tm);
  const char* end = my_strptime(t, format.c_str(), &tm);
  if (end && (end < t || end > t + strlen(t))) abort();

  DateTimeMS dt;
  char buffer[32];
  if (DateTimeMS_Parse(&dt, t, utc) == 0 && DateTimeMS_FormatLocalDateTime(dt.epoch, buffer, sizeof buffer) != 0)
    abort();
  if (DateTimeMS_ParseCustom(&dt, t, utc, format.c_str()) == 0 &&
      DateTimeMS_FormatLocalDateTime(dt.epoch, buffer, sizeof buffer) != 0)
    abort();
  uint64_t ms = 0;
  DateTimeMS_ParseLocalToEpoch(t, &ms);
  return 0;
}
