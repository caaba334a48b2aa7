// libFuzzer target: a series file as found on disk, possibly damaged. The input
// becomes TS/<uuid>.ts in a private folder; the open reads and checks the header
// (moving a bad one aside), and a readable one answers the read-only operations,
// the slot reads bounded by a budget. Series paths are relative to the data
// folder, so the target works inside a folder of its own: give corpus and
// artifact paths as absolute paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <vector>

#include "Memory.h"
#include "TimeSeries/TimeSeries.h"
#include "crc.h"

static const char* const kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

static void s_EnterScratch() {
  static bool entered = false;
  if (entered) return;
  char pattern[] = "/tmp/ovex-tsfuzz-XXXXXX";
  if (!mkdtemp(pattern) || chdir(pattern) != 0) abort();
  entered = true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_EnterScratch();
  mkdir("TS", 0700);
  FILE* f = fopen("TS/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.ts", "wb");
  if (!f) return 0;
  // An odd last byte repairs the header's CRC, so that headers with valid
  // checksums and damaged fields reach the slot arithmetic too.
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t length = size && bytes[0] == 3 ? 68 : 52;
  if (size >= length && (bytes[size - 1] & 1)) {
    uint16_t crc = crc16(0xFFFF, &bytes[1], length - 3);
    Memory_UInt16ToBuffer(&crc, &bytes[length - 2]);
  }
  if (size) fwrite(bytes.data(), 1, size, f);
  fclose(f);
  TimeSeries s;
  if (TimeSeries_Initialize(&s, kId) == 0) {
    uint64_t end = TimeSeries_GetEndTime(&s);
    TimeSeries_GetMinEndTime(&s);
    TimeSeries_GetNextMonTime(&s, 0);
    for (uint64_t t : {s.start, end, end - s.interval, s.start + s.interval * 9, UINT64_MAX}) {
      uint64_t at = t;
      ComValue v;
      uint32_t reads = 0;
      TimeSeries_GetValueBudgeted(&s, &at, &v, 1, 64, &reads);
      at = t;
      TimeSeries_GetValue(&s, &at, &v, 0);
    }
  }
  TimeSeries_Dispose(&s);
  remove("TS/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.ts.corrupt");
  return 0;
}
