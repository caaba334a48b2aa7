// libFuzzer target of what clients and old installations hand the booking
// side: the first byte picks a "BOS" configuration (0), a "Calendar" request
// body (1, the method name up to the first NUL) or a legacy "schedule.json"
// and "bookings.json" (2, split at the first NUL), run on a temporary
// calendar in a folder of the target's own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BOS/BOSSchedule.h"
#include "BOS/BOSService.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "Folder.h"
#include "Services/Services.h"
#include "StateMachineWorker.h"
#include "wCom/Communication/ComMessage.h"

namespace {

const char* const kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kLegacy = "bos/1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";

void Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

bool Setup() {
  char pattern[] = "/tmp/bosservice_fuzz.XXXXXX";
  if (!mkdtemp(pattern) || chdir(pattern) != 0) abort();
  if (StateMachineWorker_Initialize() != 0 || Services_InitializeGlobal() != 0 ||
      DeviceCalendarService_Initialize() != 0 || BOSService_Initialize() != 0)
    abort();
  DeviceCalendar* cal = nullptr;
  if (DeviceCalendarService_Open(kId, nullptr, &cal) != 0) abort();
  Folder_CreateRecursive(kLegacy);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size < 1) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string first = rest.substr(0, nul), second = nul == std::string::npos ? "" : rest.substr(nul + 1);
  switch (data[0] % 3) {
    case 0: {
      json_t* app = json_loadb(rest.data(), rest.size(), 0, nullptr);
      json_t* out = BOSService_Configure(nullptr, app);
      if (out && !json_is_object(out)) __builtin_trap();
      json_decref(out);
      break;
    }
    case 1: {
      ComMessage m;
      ComMessage_Clear(&m);
      m.type = ComMessage_Type_Request;
      ComMessage_SetMethodString(&m, first.c_str());
      json_t* body = json_loadb(second.data(), second.size(), JSON_DECODE_ANY, nullptr);
      json_t* reply = nullptr;
      DeviceCalendarService_Received(nullptr, &m, body, &reply, 0);
      json_decref(body);
      json_decref(reply);
      break;
    }
    default: {
      Write(std::string(kLegacy) + "/schedule.json", first);
      Write(std::string(kLegacy) + "/bookings.json", second);
      BOSSchedule* s = nullptr;
      if (BOSSchedule_Read(kLegacy + 4, &s) == 0) {
        if (s->bookings.count > BOSPROTOCOL_MAX_BOOKINGS) __builtin_trap();
        BOSSchedule_Dispose(s);
      }
      break;
    }
  }
  return 0;
}
