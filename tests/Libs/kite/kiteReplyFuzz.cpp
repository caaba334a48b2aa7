// libFuzzer target of the kite server's "req" answer reader: whatever the bytes,
// kiteClientFile_ReadReply gives a state of the file's table (5, 7 or 11), reads
// nothing beyond the body, keeps the URL within its bound and NUL-terminated,
// and a code-0 answer it accepts held both keys.
//
// Build and run with the shared mechanism: scripts/fuzz [seconds] kiteReply_fuzz.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OLog/OLog.h"
#include "kite/Client/kiteClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    OLog_Initialize();
    OLog_SetGlobalLevel(OLOG_LEVEL_ERR + 1);
    return true;
  }();
  (void)quiet;
  // An exact copy, so that a read past the body is one past the allocation.
  std::vector<uint8_t> body(data, data + size);
  kiteClientFile file;
  memset(&file, 0, sizeof(file));
  if (wString_Initialize(&file.url, 16) != 0) return 0;
  int32_t state = kiteClientFile_ReadReply(&file, body.data(), (uint32_t)body.size());
  if (state != KITEFILE_UPLOAD && state != KITEFILE_HELD && state != KITEFILE_FAILED_ATTEMPT) abort();
  if (state != KITEFILE_FAILED_ATTEMPT) {
    if (file.url.length > KITECLIENT_URL_MAX || strlen(file.url.data) != file.url.length) abort();
    size_t need = 2 + file.url.length + 1 + 16 + (state == KITEFILE_UPLOAD ? 16 : 0);
    if (size < need || data[0] != 1 || (int8_t)data[1] != (state == KITEFILE_UPLOAD ? 0 : 1)) abort();
    if (memcmp(file.readKey, data + 2 + file.url.length + 1, 16) != 0) abort();
  }
  wString_Dispose(&file.url);
  return 0;
}
