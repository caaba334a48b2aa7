// libFuzzer target: one device with a session, fed a run of messages from
// several peers over the life of one stack: segmented transfers, "Discover",
// "Sign", "Encrypt" (really RSA-encrypted to the device key, so that children
// and grandchildren are granted), "EncryptRelease", "PubKey", keep-alives and
// RSA- or AES-flagged bodies. Each record of the input:
//   kind byte: bits 0-2 what: 0 a transfer step, 1 "Discover", 2 "Sign",
//   3 "Encrypt", 4 "EncryptRelease", 5 "PubKey", 6 "CF" (with bit 5: the clock
//   jumps 6 s), 7 an UnAck; bits 3-4 the source: three uuids or NONE; bit 5
//   RSA-encrypted (for "Encrypt" the body is then the plaintext the harness
//   encrypts); bit 6 AES-encrypted; bit 7: a session byte follows, and the
//   message goes to that session's function (index modulo the sessions);
//   a transfer step then has segment id (1 byte), address and size (4 bytes
//   each, big-endian); every record ends with a body length byte and the body.
// After each record the transport works 50 ms of the injected clock and
// everything it hands down is built by the network layer. Checked throughout:
// the receivers, the encrypted children per remote and the service answers
// queued per source stay within their bounds, and every built header is as
// long as wComNetwork_GetHeaderSize says; the address sanitizer sees any use
// of a freed session or list node.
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
#include "wCom/Communication/wComNetwork.h"
#include "wCom/Communication/wComSegment.h"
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
ComKey s_DeviceKey;  // its public half encrypts the "Encrypt" plaintexts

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
  ComKey& generated = s_DeviceKey;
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
  if (!ComPrivateKey_SoftUnlock(&key) || ComPrivateKey_Lock(&key) != 0 || ComPrivateKey_Save(&key) != 0) abort();
  ComPrivateKey_Dispose(&key);
  if (Auth_Client_InitializePtr(&g_AuthClient) != 0) abort();
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The bounds a peer must not get past, checked after every record.
void CheckBounds(wComTransport* transport, wComDevice* device, const ComValue* sources, int count) {
  Check((uint32_t)device->receivers.count <= wComDevice_MAX_RECEIVERS);
  for (int i = 0; i < count; i++) {
    uint32_t receivers = 0, children = 0, answers = 0;
    for (LinkedListNode* n = device->receivers.first; n; n = n->next)
      receivers += ComValue_Compare(&static_cast<wComSegmentReceiver*>(n->item)->source, &sources[i]) == 0;
    for (LinkedListNode* n = device->sessions.first; n; n = n->next) {
      wComSession* s = static_cast<wComSession*>(n->item);
      children += s->grantedBy && !s->removal && ComValue_Compare(&s->remote, &sources[i]) == 0;
    }
    for (LinkedListNode* n = transport->queue.first; n; n = n->next) {
      ComMessage* q = static_cast<ComMessage*>(n->item);
      answers += q->type == ComMessage_Type_ServiceResponse && q->state != ComMessage_State_REMOVE &&
                 ComValue_Compare(&q->dst, &sources[i]) == 0;
    }
    Check(receivers <= wComDevice_MAX_RECEIVERS_PER_SOURCE);
    Check(children <= wComSession_MAX_CHILDREN_PER_REMOTE);
    Check(answers <= wComDevice_MAX_SERVICE_ANSWERS_PER_SOURCE);
  }
}

// Builds the message as the network layer would: the header is exactly as long
// as wComNetwork_GetHeaderSize says.
void CheckBuild(ComMessage* message) {
  wComNetwork network;
  wComNetwork_Initialize(&network);
  int32_t header = wComNetwork_GetHeaderSize(message);
  uint8_t frame[ComMessage_MAX_SIZE];
  ComMessage to;
  ComMessage_Clear(&to);
  Buffer_Set(&to.body, frame, sizeof frame);
  if (wComNetwork_BuildMessage(&network, &to, message) == 0)
    Check((int64_t)to.body.length == (int64_t)header + (int64_t)message->body.length);
  else
    Check((int64_t)header + (int64_t)message->body.length > (int64_t)sizeof frame);
}

// Everything the transport hands down now, as a link would take it.
void Drain(wComTransport* transport, uint64_t now) {
  for (int i = 0; i < 64; i++) {
    uint8_t storage[ComMessage_MAX_SIZE];
    ComMessage next;
    ComMessage_Clear(&next);
    next.type = ComMessage_Type_UnAck;
    Buffer_Set(&next.body, storage, sizeof storage);
    if (wComTransport_NextMessage(transport, &next, now) != 1) break;
    CheckBuild(&next);
  }
}

const char* const kMethods[] = {nullptr, "Discover", "Sign", "Encrypt", "EncryptRelease", "PubKey", "CF", "data"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PortabilityClockHooks hooks = {Monotonic, nullptr, nullptr};
  Portability_SetClockHooks(&hooks);
  s_Now = 0;
  wComTransport transport;
  wComTransport_Initialize(&transport);
  uint8_t idBytes[16];
  memset(idBytes, 0xD0, sizeof idBytes);
  ComValue id, none, function;
  ComValue_SetUUID(&id, idBytes);
  ComValue_Clear(&none);
  ComValue sources[4];
  for (int i = 0; i < 3; i++) {
    uint8_t b[16];
    memset(b, 0xE0 + i, sizeof b);
    ComValue_SetUUID(&sources[i], b);
  }
  sources[3] = none;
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
    uint8_t what = kind & 7;
    const ComValue& src = sources[(kind >> 3) & 3];
    bool rsa = kind & 0x20, aes = kind & 0x40;
    const ComValue* to = &function;
    if (kind & 0x80) {
      uint8_t index = 0;
      if (!in.Byte(&index)) break;
      LinkedListNode* n = device->sessions.first;
      for (int i = 0; n && device->sessions.count > 0 && i < index % device->sessions.count; i++) n = n->next;
      if (n) to = &static_cast<wComSession*>(n->item)->function;
    }
    ComMessage m;
    uint8_t segment = 0, length = 0;
    uint32_t address = 0, total = 0;
    if (what == 0) {
      if (!in.Byte(&segment) || !in.U32(&address) || !in.U32(&total)) break;
      ComMessage_Initialize(&m, ComMessage_Type_SegmentRequest, -1);
      ComValue_SetUInt16(&m.segment.id, segment);
      m.segment.address = address;
      m.segment.size = total;
    } else {
      uint32_t type = what == 6 ? ComMessage_Type_Service : what == 7 ? ComMessage_Type_UnAck
                                                                      : ComMessage_Type_ServiceRequest;
      ComMessage_Initialize(&m, type, -1);
      ComMessage_SetMethodString(&m, kMethods[what]);
    }
    in.Byte(&length);
    if (length > in.left) length = (uint8_t)in.left;
    if (what == 3 && rsa) {
      uint8_t cipher[512];
      size_t cipherSize = sizeof cipher;
      if (ComKey_Encrypt(&s_DeviceKey, in.p, length, cipher, &cipherSize) == 0)
        Buffer_AddBuffer(&m.body, cipher, (uint32_t)cipherSize);
    } else {
      Buffer_AddBuffer(&m.body, in.p, length);
    }
    in.p += length;
    in.left -= length;
    m.proto = ComMessage_ProtoType_WCOM;
    ComValue_SetUInt16(&m.id, messageId++);
    m.src = src;
    m.dst = id;
    m.function = *to;
    m.cryptography.RSA_Encrypted = rsa;
    m.cryptography.AES_Encrypted = aes;
    CheckBuild(&m);
    m.state = ComMessage_State_RECEIVED;
    wComTransport_MessageReceived(&transport, &m, s_Now);
    ComMessage_Dispose(&m);
    s_Now += what == 6 && rsa ? 6000 : 50;
    wComTransport_Work(&transport, s_Now);
    Drain(&transport, s_Now);
    CheckBounds(&transport, device, sources, 4);
  }
  for (int i = 0; i < 8; i++) {
    s_Now += 3000;
    wComTransport_Work(&transport, s_Now);
    Drain(&transport, s_Now);
    CheckBounds(&transport, device, sources, 4);
  }
  wComSession_Dispose(session);
  wComTransport_Dispose(&transport);
  Portability_SetClockHooks(nullptr);
  return 0;
}
