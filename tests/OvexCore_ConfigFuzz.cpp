// libFuzzer target of the configuration loader (OvexCore_LoadConfig) over any mix
// of "config.json", "config.json.tmp" and "config.json.bak". The first input byte
// says which of the three exist (bits 0, 1, 2); the rest holds their texts in that
// order, separated by NUL bytes. The files are written into the data folder, a
// private temporary folder (in memory where possible) that the process enters
// once. After the load the configuration is an object with a valid log level and,
// when "config.json" exists, it reads back as exactly the configuration in memory.
#include <jansson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "OvexCore.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const char* const kFiles[3] = {"config.json", "config.json.tmp", "config.json.bak"};
std::string g_data;

void Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  const std::string& dir = ovexfuzz::PrivateFolder(true);
  g_data = dir + "/data";
  std::string root = dir + "/root";
  if (mkdir(g_data.c_str(), 0700) != 0 || mkdir(root.c_str(), 0700) != 0) abort();
  if (SystemRoot_Set(root.c_str()) != 0) abort();
  // The loader works relative to the data folder, as the controller does.
  if (chdir(g_data.c_str()) != 0) abort();
  json_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ovexfuzz::EmptyFolder(g_data);
  std::vector<std::string> texts = ovexfuzz::Parts(data + 1, size - 1, 3);
  for (int i = 0; i < 3; i++)
    if (data[0] & (1 << i)) Write(g_data + "/" + kFiles[i], texts[i]);

  memset(&g_OvexCore, 0, sizeof g_OvexCore);
  OvexCore_FormDeviceId(&g_OvexCore.deviceId, kMac, 0);
  ComValue_Clear(&g_OvexCore.networkId);
  OvexCore_LoadConfig();

  json_t* config = g_OvexCore.config;
  if (!json_is_object(config)) abort();
  int level = -1;
  const char* name = json_string_value(json_object_get(json_object_get(config, "log"), "level"));
  if (!name || OLog_LevelFromString(name, &level) != 0) abort();
  if (access("config.json", F_OK) == 0) {
    json_t* stored = json_load_file("config.json", 0, nullptr);
    if (!stored || !json_equal(stored, config)) abort();
    json_decref(stored);
  }
  json_decref(config);
  g_OvexCore.config = nullptr;
  return 0;
}
