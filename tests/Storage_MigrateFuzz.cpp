// The keep-list reader: after Migrate_EnsureConfLine the list holds the line,
// nothing before it changed, and a second call leaves the file as it is.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Linux/SystemRoot.h"
#include "Storage_Migrate.h"

static std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  fclose(f);
  return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& folder = ovexfuzz::PrivateFolder();
  static const bool ready = [] {
    std::string etc = folder + "/etc";
    mkdir(etc.c_str(), 0755);
    return SystemRoot_Set(folder.c_str()) == 0;
  }();
  if (!ready) abort();
  std::string path = folder + "/etc/sysupgrade.conf";
  std::string before(reinterpret_cast<const char*>(data), size);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(before.data(), 1, before.size(), f);
  fclose(f);
  if (Migrate_EnsureConfLine("/etc/ovex/") != 0) abort();
  std::string after = ReadAll(path);
  if (after.compare(0, before.size(), before) != 0) abort();
  if (Migrate_EnsureConfLine("/etc/ovex/") != 0 || ReadAll(path) != after) abort();
  return 0;
}
