// The local cloud's kite server: transfer requests answered from its store folder.
#include "CloudKite.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Buffer.h"
#include "CloudKeys.h"
#include "CloudPeer.h"
#include "hex.h"
#include "uuid.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/md5.h"

int CloudKite_ParseRequest(Buffer* body, CloudKiteRequest* out) {
  memset(out, 0, sizeof(*out));
  uint8_t version = 0, digestVersion = 0;
  if (Buffer_ReadUInt8(body, &version) != 0) return -2;
  if (version != 1) return -1;
  if (Buffer_ReadUInt32(body, &out->size) != 0 || Buffer_ReadUInt8(body, &digestVersion) != 0) return -2;
  if (digestVersion != 1) return -1;
  if (Buffer_ReadBuffer(body, out->md5, 16) != 16) return -2;
  const uint8_t* p = Buffer_GetReadPtr(body);
  uint32_t n = body->unread;
  if (!p || n == 0 || !memchr(p, 0, n)) return -2;
  out->path = reinterpret_cast<const char*>(p);
  return 0;
}

static std::string s_Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += hex_digits[bytes[i] >> 4];
    s += hex_digits[bytes[i] & 15];
  }
  return s;
}

// 1 when the store's file has that size and MD5.
static int s_Holds(const std::string& path, const CloudKiteRequest& r) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  MD5_CTX ctx;
  MD5_Init(&ctx);
  uint8_t chunk[65536];
  uint64_t total = 0;
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    MD5_Update(&ctx, chunk, got);
    total += got;
  }
  fclose(f);
  uint8_t digest[16];
  MD5_Final(digest, &ctx);
  return total == r.size && memcmp(digest, r.md5, 16) == 0 ? 1 : 0;
}

// The keys of the name: those stored, else new ones written for the HTTP store.
static bool s_Keys(CloudKite* kite, const std::string& name, uint8_t readKey[16], uint8_t writeKey[16]) {
  uuid_RandomBytes(readKey);
  uuid_RandomBytes(writeKey);
  if (!kite->store) return true;
  std::string path = std::string(kite->store) + "/" + name + ".keys";
  FILE* f = fopen(path.c_str(), "rb");
  if (f) {
    char text[256] = {0};
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[n] = 0;
    const char* r = strstr(text, "\"read\": \"");
    const char* w = strstr(text, "\"write\": \"");
    if (r && w && hex_parse(r + 9, 32, readKey, 16) == 16 && hex_parse(w + 10, 32, writeKey, 16) == 16) return true;
  }
  std::string tmp = path + ".tmp";
  f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "{\"read\": \"%s\", \"write\": \"%s\"}\n", s_Hex(readKey, 16).c_str(), s_Hex(writeKey, 16).c_str());
  bool ok = fclose(f) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
  return ok;
}

static void s_Request(CloudKite* kite, ComMessage* m) {
  CloudKiteRequest r;
  kite->requests++;
  if (CloudKite_ParseRequest(&m->body, &r) != 0) {
    printf("kite req malformed\n");
    fflush(stdout);
    return;
  }
  std::string name = s_Hex(r.md5, 16) + "-" + std::to_string(r.size);
  int8_t code = kite->store && s_Holds(std::string(kite->store) + "/" + name, r) ? 1 : 0;
  uint8_t readKey[16], writeKey[16];
  if (!s_Keys(kite, name, readKey, writeKey)) code = -1;
  uint8_t version = 1;
  uint32_t writeLength = code == 0 ? 16 : 0;
  if (kite->fault == CloudKite_Fault_Version) version = 2;
  if (kite->fault == CloudKite_Fault_Code) code = -1;
  if (kite->fault == CloudKite_Fault_ShortKey) {
    code = 0;
    writeLength = 8;
  }
  char path[128];
  snprintf(path, sizeof(path), "%s", r.path);
  for (char* p = path; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7F) *p = '?';
  printf("kite req %s size %u md5 %s code %d\n", path, (unsigned)r.size, s_Hex(r.md5, 16).c_str(), (int)code);
  fflush(stdout);
  if (kite->fault == CloudKite_Fault_Silence) return;
  ComMessage* answer = nullptr;
  if (wComSession_CreateResponseMessage(kite->session, -1, m, &answer) != 0 || !answer) return;
  std::string url = std::string(kite->base ? kite->base : "http://127.0.0.1") + "/" + name;
  bool built = Buffer_AddUInt8(&answer->body, version) == 0 && Buffer_AddInt8(&answer->body, code) == 0 &&
               Buffer_AddString(&answer->body, url.c_str()) == 0 && Buffer_AddBuffer(&answer->body, readKey, 16) == 0 &&
               (!writeLength || Buffer_AddBuffer(&answer->body, writeKey, writeLength) == 0);
  if (!built || wComSession_SendMessage(kite->session, answer, 4000, 1, nullptr, nullptr) != 0)
    wComSession_DestroyMessage(kite->session, answer);
}

static int s_Received(void* user, ComMessage* m, uint64_t now) {
  (void)now;
  CloudKite* kite = static_cast<CloudKite*>(user);
  if (m->type == ComMessage_Type_Request && CloudPeer_IsMethod(m, "req")) s_Request(kite, m);
  return 1;
}

int CloudKite_Initialize(CloudKite* kite, wComTransport* transport, const ComValue* id, const ComValue* network,
                         ComKey* key, ComKey* masterKey) {
  const char* store = kite->store;
  const char* base = kite->base;
  uint8_t fault = kite->fault;
  memset(kite, 0, sizeof(*kite));
  kite->store = store;
  kite->base = base;
  kite->fault = fault;
  kite->id = *id;
  kite->network = *network;
  uuid serverId;
  uint8_t masterId[16];
  ComPublicKey_GetMasterUUID(masterId);
  ComPublicKey_Initialize(&kite->cert, nullptr, 0);
  if (ComValue_ToUUID(id, &serverId) != 0 ||
      CloudKeys_MakeCert(key, serverId.bytes, ComKey_KeyType_Device, &kite->cert) != 0 ||
      CloudKeys_SignByMaster(&kite->cert, masterId, masterKey) != 0 || CloudKeys_SetOwnKey(serverId.bytes, key) != 0)
    return -1;
  if (wComTransport_CreateDevice(transport, id, network, &kite->device) != 0) return -2;
  ComValue function, channel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Kite", false);
  if (wComDevice_CreateSession(kite->device, nullptr, &function, &channel, nullptr, &kite->session) != 0) return -3;
  kite->session->handlers.user = kite;
  kite->session->handlers.MessageReceived = s_Received;
  return 0;
}

int CloudKite_WriteCert(CloudKite* kite, const char* folder) {
  const char* own = ComPublicKey_GetPath(kite->cert.id.text);
  if (!own || !folder) return -1;
  const char* slash = strrchr(own, '/');
  std::string path = std::string(folder) + "/" + (slash ? slash + 1 : own);
  return ComPublicKey_SaveToFile(&kite->cert, path.c_str()) == 0 ? 0 : -1;
}

void CloudKite_Dispose(CloudKite* kite) {
  if (kite->session && kite->device) wComDevice_DestroySession(kite->device, kite->session);
  kite->session = nullptr;
  kite->device = nullptr;
  ComPublicKey_Dispose(&kite->cert);
}
