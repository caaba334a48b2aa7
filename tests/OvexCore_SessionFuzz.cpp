// libFuzzer target of the core session's request bodies. The first input byte
// picks the method (low three bits: "Discover", "Hardware", "Read", "Write",
// "GetRights", "SetRights", "Network" on the home gate, an unknown one) and the
// sender (bits 3-4: nobody, the owner, a stranger; bit 5: encrypted); the rest is
// the JSON body. The device is unowned, so every gate but the owner scope lets
// the request through. After each request the configuration is still an object
// that holds the device id and the network id it started with.
#include <jansson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "Linux/SystemRoot.h"
#include "OvexCore.h"
#include "JSON/JSON.h"
#include "OvexCore_Session.h"
#include "OwnerTrust/OwnerTrust.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const char* const kMethods[8] = {"Discover", "Hardware", "Read", "Write", "GetRights", "SetRights", "Home", "Other"};
std::string g_Id, g_Network;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  const std::string& dir = ovexfuzz::PrivateFolder(true);
  std::string data = dir + "/data", root = dir + "/root";
  if (mkdir(data.c_str(), 0700) != 0 || mkdir(root.c_str(), 0700) != 0) abort();
  if (SystemRoot_Set(root.c_str()) != 0 || chdir(data.c_str()) != 0) abort();
  json_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free);
  OvexCore_FormDeviceId(&g_OvexCore.deviceId, kMac, 0);
  OvexCore_LoadConfig();
  OwnerTrust_Initialize();
  g_Id = ComID_ToString(&g_OvexCore.deviceId);
  g_Network = ComValue_ToString(&g_OvexCore.networkId);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  json_t* body = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, JSON_DECODE_ANY, nullptr);
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = ComMessage_Type_Request;
  // Code 6 sends one of the first four methods (bits 6-7) through the home network instead.
  bool home = (data[0] & 7) == 6;
  ComMessage_SetMethodString(&m, kMethods[home ? (data[0] >> 6) & 3 : data[0] & 7]);
  int who = (data[0] >> 3) & 3;
  if (who) {
    memset(m.signer, who == 1 ? 0x11 : 0x22, 16);
    m.cryptography.RSA_Validated = 1;
  }
  m.cryptography.AES_Decrypted = (data[0] >> 5) & 1;
  ComID_ToComValue(&g_OvexCore.deviceId, &m.network);
  json_t* reply = nullptr;
  if (home)
    OvexCore_HomeJSONMessageReceived(&g_OvexCore, &m, body, &reply, 0);
  else
    OvexCore_JSONMessageReceived(&g_OvexCore, &m, body, &reply, 0);
  json_decref(reply);
  json_decref(body);
  json_t* config = g_OvexCore.config;
  if (!json_is_object(config)) abort();
  if (g_Id != JSON_getString(config, "id", "", nullptr)) abort();
  if (g_Network != ComValue_ToString(&g_OvexCore.networkId)) abort();
  return 0;
}
