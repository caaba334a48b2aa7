// libFuzzer target of the "ovex.mcu" reader and of module delivery. The input is
// used twice:
//   - as the text of an "ovex.mcu" section appended to a small valid MCU module:
//     McuDef_FromModule must either give a definition that validates again and
//     whose names are terminated, or fail with a code and a text that begins
//     "ovex.mcu: "; an accepted definition then goes through McuDef_CheckModule;
//   - as base64 module text for WasmMcuBlob_Decode (without a digest, and with
//     the first 64 bytes as the digest text): a success gives exactly the
//     decoded size, a failure nothing and a text that begins "blob: ".
// Every allocation is counted; a block left over is a crash.
//
// Build and run with the shared mechanism: scripts/fuzz [seconds] wasmmcu_fuzz.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WasmMcu/McuDef.h"
#include "WasmMcu/WasmMcuBlob.h"
#include "WasmModule.h"

namespace {

// (module (memory 1 1) four exported i32 constants for the pin arrays (func (export "ovex_main")))
const uint8_t kModule[] = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00,
    0x05, 0x04, 0x01, 0x01, 0x01, 0x01, 0x06, 0x1d, 0x04, 0x7f, 0x00, 0x41, 0x80, 0x80, 0x01, 0x0b, 0x7f, 0x00,
    0x41, 0x80, 0x84, 0x01, 0x0b, 0x7f, 0x00, 0x41, 0x80, 0x88, 0x01, 0x0b, 0x7f, 0x00, 0x41, 0x80, 0x89, 0x01,
    0x0b, 0x07, 0x4f, 0x05, 0x0b, 0x6f, 0x76, 0x65, 0x78, 0x5f, 0x6d, 0x63, 0x75, 0x5f, 0x69, 0x6e, 0x03, 0x00,
    0x0c, 0x6f, 0x76, 0x65, 0x78, 0x5f, 0x6d, 0x63, 0x75, 0x5f, 0x6f, 0x75, 0x74, 0x03, 0x01, 0x0f, 0x6f, 0x76,
    0x65, 0x78, 0x5f, 0x6d, 0x63, 0x75, 0x5f, 0x72, 0x65, 0x67, 0x5f, 0x69, 0x6e, 0x03, 0x02, 0x10, 0x6f, 0x76,
    0x65, 0x78, 0x5f, 0x6d, 0x63, 0x75, 0x5f, 0x72, 0x65, 0x67, 0x5f, 0x6f, 0x75, 0x74, 0x03, 0x03, 0x09, 0x6f,
    0x76, 0x65, 0x78, 0x5f, 0x6d, 0x61, 0x69, 0x6e, 0x00, 0x00, 0x0a, 0x04, 0x01, 0x02, 0x00, 0x0b};

int64_t g_live = 0;
void* Alloc(size_t size) {
  void* p = malloc(size ? size : 1);
  if (p) g_live++;
  return p;
}
void Free(void* p) {
  if (p) g_live--;
  free(p);
}
const WasmAllocator kAllocator = {Alloc, Free};

void Leb(std::vector<uint8_t>& out, uint32_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(b | (v ? 0x80 : 0));
  } while (v);
}

bool Prefixed(const WasmError& e, const char* prefix) {
  return strncmp(e.text, prefix, strlen(prefix)) == 0 && strlen(e.text) <= 95;
}

void Section(const uint8_t* data, size_t size) {
  if (size > 70000) return;
  std::vector<uint8_t> bytes(kModule, kModule + sizeof(kModule));
  std::vector<uint8_t> payload = {8, 'o', 'v', 'e', 'x', '.', 'm', 'c', 'u'};
  payload.insert(payload.end(), data, data + size);
  bytes.push_back(0);
  Leb(bytes, (uint32_t)payload.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  WasmModule* module = nullptr;
  WasmError error;
  if (WasmModule_Load(&kAllocator, bytes.data(), bytes.size(), &module, &error) != 0) abort();
  McuDef* d = nullptr;
  int rc = McuDef_FromModule(&kAllocator, module, &d, &error);
  if (rc == 0) {
    if (!d || error.code != 0 || McuDef_Validate(d, nullptr) != 0) abort();
    if (!memchr(d->name, 0, sizeof(d->name))) abort();
    for (uint32_t i = 0; i < d->registerCount; i++)
      if (!memchr(d->registers[i].name, 0, 32)) abort();
    for (uint32_t i = 0; i < d->ioCount; i++)
      if (!memchr(d->io[i].name, 0, 32) || !memchr(d->io[i].unit, 0, 16)) abort();
    if (d->inputCount + d->outputCount != d->ioCount) abort();
    rc = McuDef_CheckModule(d, module, &error);
    if (rc != 0 && (rc != -6 || !Prefixed(error, "ovex.mcu: "))) abort();
    McuDef_Dispose(d);
  } else if (d || rc >= -1 || rc < -6 || error.code != rc || !Prefixed(error, "ovex.mcu: ")) {
    abort();
  }
  WasmModule_Dispose(module);
}

void Blob(const char* text, size_t length, const char* sha) {
  uint8_t* bytes = nullptr;
  size_t n = 0;
  WasmError error;
  int rc = WasmMcuBlob_Decode(&kAllocator, text, length, sha, 1u << 20, &bytes, &n, &error);
  if (rc == 0) {
    size_t expected = 0;
    if (!bytes || WasmMcuBlob_DecodedSize(text, length, &expected) != 0 || expected != n) abort();
    WasmMcuBlob_Free(&kAllocator, bytes);
  } else if (bytes || n || error.code != rc || !Prefixed(error, "blob: ")) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Section(data, size);
  Blob((const char*)data, size, nullptr);
  if (size >= 64) {
    char sha[65];
    memcpy(sha, data, 64);
    sha[64] = '\0';
    Blob((const char*)data + 64, size - 64, sha);
  }
  if (g_live != 0) abort();
  return 0;
}
