// The uploader's reply reading: a status, an "x-ovex-server-time" value and a
// body (NUL-separated parts), each read for a file and for the access record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Analytic/OAS.h"
#include "Buffer.h"
#include "FuzzSupport.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OLog_Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = ovexfuzz::Parts(data, size, 3);
  OAS* o = (OAS*)WAllocator_Calloc(sizeof(OAS));
  if (!o) return 0;
  char blob[] = "a2V5";
  o->keyBlob = parts[0].size() % 2 ? blob : nullptr;
  o->sendKey = parts[0].size() % 3 == 0;
  g_OAS = o;
  SimpleHTTPClient* r = (SimpleHTTPClient*)WAllocator_Calloc(sizeof(SimpleHTTPClient));
  if (r) {
    r->status = parts[0].empty() ? 0 : atoi(parts[0].c_str());
    strcpy(r->headers[0].name, "x-ovex-server-time");
    r->headers[0].value = parts[1].data();
    r->headerCount = 1;
    if (Buffer_Allocate(&r->response, 64, 1) == 0 &&
        Buffer_AddBuffer(&r->response, parts[2].data(), (uint32_t)parts[2].size()) == 0 &&
        Buffer_AddBuffer(&r->response, "", 1) == 0) {
      Buffer_ResetRead(&r->response);
      for (int event : {SIMPLEHTTPCLIENT_EVENT_DONE, SIMPLEHTTPCLIENT_EVENT_FAILED})
        for (const char* label : {"x.oac", "access"}) OAS_Outcome(r, event, label);
    }
    Buffer_Free(&r->response);
    WAllocator_Free(r);
  }
  g_OAS = nullptr;
  WAllocator_Free(o);
  return 0;
}
