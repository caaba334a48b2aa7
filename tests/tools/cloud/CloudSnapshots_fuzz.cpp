// libFuzzer target: the snapshot server stand-in's requests. The first byte
// picks the request; the rest is its JSON body (or a put's bytes). A signed
// hello opens the child first, so every request gets past the hello check.
#include <jansson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "CloudSnapshots.h"
#include "JSON/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CloudSnapshots* server = [] {
    static CloudSnapshots s;
    char folder[] = "fuzz/snapshots-store-XXXXXX";  // under the fuzz build
    if (!mkdtemp(folder) || CloudSnapshots_Open(&s, folder) != 0) abort();
    s.quiet = 1;
    return &s;
  }();
  if (size < 1) return 0;
  static const char* const names[] = {"hello", "access", "begin", "has", "put", "files", "delete", "commit",
                                      "manifest", "get"};
  const char* device = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
  json_t* hello = json_pack("{s:n}", "last");
  CloudSnapshotsRequest r = {device, "c", 1, "hello", hello, nullptr, 0};
  CloudSnapshotsAnswer answer;
  CloudSnapshots_Handle(server, &r, &answer);
  CloudSnapshots_FreeAnswer(&answer);
  json_decref(hello);
  const char* name = names[data[0] % 10];
  json_t* json = nullptr;
  if (data[0] % 10 != 4) {
    json = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, 0, nullptr);
    if (!json) return 0;
  }
  CloudSnapshotsRequest q = {device, "c", (uint8_t)(data[0] >> 7), name, json, data + 1, size - 1};
  CloudSnapshots_Handle(server, &q, &answer);
  CloudSnapshots_FreeAnswer(&answer);
  json_decref(json);
  return 0;
}
