// libFuzzer target: the segment receiver and the "Discover" and "Sign" readers
// of one device, fed a run of messages from a peer. Each record of the input:
//   kind byte: bit 0 clear a transfer step, set a service request ("Sign" when
//   bit 1 is set, else "Discover");
//   a transfer step then has segment id (1 byte), address and size (4 bytes
//   each, big-endian); every record ends with a body length byte and the body.
// The transport works 50 ms of the injected clock after each record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Folder.h"
#include "Linux/SystemRoot.h"

#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPrivateKey.h"
#include "wCom/Encryption/wrap_key.h"

namespace {

uint64_t s_Now = 0;
uint64_t Monotonic() { return s_Now; }

struct Reader {
  const uint8_t* p;
  size_t left;
  bool Byte(uint8_t* out) {
    if (!left) return false;
    *out = *p++;
    left--;
    return true;
  }
  bool U32(uint32_t* out) {
    if (left < 4) return false;
    *out = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    p += 4;
    left -= 4;
    return true;
  }
};

// Once per process: a system root of its own holding the wrap key and the
// device's private-key file, and the key table that "Sign" loads it from.
void KeyTable(const char* deviceId) {
  static bool made = false;
  if (made) return;
  made = true;
  static char root[] = "/tmp/wComDevice_fuzz.XXXXXX";
  if (!mkdtemp(root)) abort();
  atexit([] { std::filesystem::remove_all(root); });
  SystemRoot_Set(root);
  Folder_CreateRecursive(SystemRoot_Path("/etc/ovex/certs"));
  uint8_t wrap[WRAP_KEY_SIZE];
  if (wrap_key_generate(deviceId, wrap) < 0 || wrap_key_write(deviceId, wrap) < 0) abort();
  ComKey generated;
  ComKey_Initialize(&generated);
  ComKey_Generate(&generated, 1);
  ComPrivateKey key{};
  ComPrivateKey_Initialize(&key, nullptr, 1);
  uuid_Parse(&key.id, deviceId);
  key.keyType = 1;
  key.keySize = 1;
  size_t length = 0;
  if (ComKey_ToBytes(&generated, 2, key.key, sizeof(key.key), &length) != 0) abort();
  key.keyLength = (uint16_t)length;
  ComKey_Dispose(&generated);
  if (!ComPrivateKey_SoftUnlock(&key) || ComPrivateKey_Lock(&key) != 0 || ComPrivateKey_Save(&key) != 0) abort();
  ComPrivateKey_Dispose(&key);
  if (Auth_Client_InitializePtr(&g_AuthClient) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PortabilityClockHooks hooks = {Monotonic, nullptr, nullptr};
  Portability_SetClockHooks(&hooks);
  s_Now = 0;
  wComTransport transport;
  wComTransport_Initialize(&transport);
  uint8_t idBytes[16], peerBytes[16];
  memset(idBytes, 0xD0, sizeof idBytes);
  memset(peerBytes, 0xEE, sizeof peerBytes);
  ComValue id, peer, none, function;
  ComValue_SetUUID(&id, idBytes);
  ComValue_SetUUID(&peer, peerBytes);
  ComValue_Clear(&none);
  ComValue_SetString(&function, "Core", false);
  wComDevice* device = nullptr;
  wComTransport_CreateDevice(&transport, &id, &none, &device);
  KeyTable(ComValue_ToString_ex(&id));
  wComSession* session = nullptr;
  wComDevice_CreateSession(device, nullptr, &function, nullptr, nullptr, &session);

  Reader in = {data, size};
  uint8_t kind;
  uint16_t messageId = 0;
  while (in.Byte(&kind)) {
    ComMessage m;
    uint8_t segment = 0, length = 0;
    uint32_t address = 0, total = 0;
    if (kind & 1) {
      ComMessage_Initialize(&m, ComMessage_Type_ServiceRequest, -1);
      ComMessage_SetMethodString(&m, (kind & 2) ? "Sign" : "Discover");
    } else {
      if (!in.Byte(&segment) || !in.U32(&address) || !in.U32(&total)) break;
      ComMessage_Initialize(&m, ComMessage_Type_SegmentRequest, -1);
      ComValue_SetUInt16(&m.segment.id, segment);
      m.segment.address = address;
      m.segment.size = total;
    }
    in.Byte(&length);
    if (length > in.left) length = (uint8_t)in.left;
    Buffer_AddBuffer(&m.body, in.p, length);
    in.p += length;
    in.left -= length;
    m.proto = ComMessage_ProtoType_WCOM;
    ComValue_SetUInt16(&m.id, messageId++);
    m.src = peer;
    m.dst = id;
    m.function = function;
    m.state = ComMessage_State_RECEIVED;
    wComTransport_MessageReceived(&transport, &m, s_Now);
    ComMessage_Dispose(&m);
    s_Now += 50;
    wComTransport_Work(&transport, s_Now);
  }
  for (int i = 0; i < 4; i++) {
    s_Now += 3000;
    wComTransport_Work(&transport, s_Now);
  }
  wComSession_Dispose(session);
  wComTransport_Dispose(&transport);
  Portability_SetClockHooks(nullptr);
  return 0;
}
