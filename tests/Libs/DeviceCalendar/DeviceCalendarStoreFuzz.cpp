// libFuzzer target of the files a power cut or a stray writer may damage:
// "calendar.json" and the journal. The first byte picks what the rest becomes
// (0 calendar.json, 1 .journal, 2 both, split at the first NUL); the calendar is
// then opened (recovery, loading, scan), its control state computed and a
// commit tried. Nothing outside the calendar folder may change, and no scratch
// file may outlive a successful open. Works in a temporary folder of its own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceCalendar/DeviceCalendar.h"
#include "DeviceCalendar/DeviceCalendarState.h"
#include "Folder.h"

namespace {

const char* const kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kFolder = "calendars/0f8fad5b-d9cb-469f-a165-70867728950e";
const char kEvent[] = "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260101T100000Z\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n";

void Write(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (n && fwrite(data, 1, n, f) != n) abort();
  fclose(f);
}

std::string Read(const char* path) {
  std::string out;
  FILE* f = fopen(path, "rb");
  if (!f) return out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

bool Setup() {
  char base[] = "/tmp/ovex-calfuzz-XXXXXX";
  if (!mkdtemp(base) || chdir(base) != 0) abort();
  mkdir("calendars", 0700);
  Write("victim.ics", (const uint8_t*)"victim", 6);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 1 || size > 70000) return 0;
  Folder_RemoveAll(kFolder);
  mkdir(kFolder, 0700);
  std::string folder = kFolder;
  Write(folder + "/a.ics", (const uint8_t*)kEvent, sizeof kEvent - 1);
  Write(folder + "/.t0", (const uint8_t*)kEvent, sizeof kEvent - 1);
  const uint8_t mode = data[0] % 3;
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  if (mode == 0) {
    Write(folder + "/calendar.json", rest, n);
  } else if (mode == 1) {
    Write(folder + "/.journal", rest, n);
  } else {
    const uint8_t* nul = (const uint8_t*)memchr(rest, 0, n);
    size_t first = nul ? (size_t)(nul - rest) : n;
    Write(folder + "/calendar.json", rest, first);
    if (nul) Write(folder + "/.journal", nul + 1, n - first - 1);
  }

  DeviceCalendar* cal = nullptr;
  int rc = DeviceCalendar_Open(kId, "Fuzz", 1767225600000ull, &cal);
  if (rc == 0) {
    if (!cal || cal->indexCount > DEVICECALENDAR_MAX_FILES || cal->txidCount > DEVICECALENDAR_MAX_TXIDS) abort();
    DIR* dir = opendir(kFolder);
    if (!dir) abort();
    while (dirent* e = readdir(dir)) {
      if (e->d_type == DT_DIR) continue;
      if (e->d_name[0] == '.' || strcmp(e->d_name, "calendar.tmp") == 0) abort();  // a scratch file outlived recovery
    }
    closedir(dir);
    DeviceCalendarState state;
    DeviceCalendar_GetState(cal, 1767261600000ull, 1, nullptr, &state);
    if (state.count < 0 || state.count > DEVICECALENDARSTATE_MAX_PICKS) abort();
    DeviceCalendar_Op op = {DEVICECALENDAR_OP_PUT, "b.ics", (const uint8_t*)kEvent, sizeof kEvent - 1, nullptr};
    DeviceCalendar_CommitResult result;
    DeviceCalendar_Commit(cal, &op, 1, "fuzz", 0, 0, nullptr, &result);  // UID a in b.ics: refused
    if (result.code != -1 && result.code != 1) abort();  // 1: "fuzz" was in a fuzzed txid list
    DeviceCalendar_Dispose(cal);
  } else if (rc != -7) {
    abort();  // memory never runs out here: -4 would be a text taken for a memory failure
  }
  if (Read("victim.ics") != "victim") abort();
  return 0;
}
