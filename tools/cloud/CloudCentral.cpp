// The local cloud's central server: heartbeats and the central data record.
#include "CloudCentral.h"

#include <jansson.h>

#include <cstdio>
#include <cstring>

#include "Buffer.h"
#include "CloudPeer.h"
#include "WAllocator.h"
#include "hex.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/md5.h"

int CloudCentral_ParseHeartbeat(Buffer* body, uint8_t digest[16]) {
  uint8_t version = 0;
  if (Buffer_ReadUInt8(body, &version) != 0) return -2;
  if (version != 1) return -1;
  return Buffer_ReadBuffer(body, digest, 16) == 16 ? 0 : -2;
}

int CloudCentral_ParseData(Buffer* body, uint8_t digest[16], const char** text, uint32_t* length) {
  *text = nullptr;
  *length = 0;
  int rc = CloudCentral_ParseHeartbeat(body, digest);
  if (rc != 0) return rc;
  const uint8_t* p = Buffer_GetReadPtr(body);
  uint32_t n = body->unread;
  if (!p || n == 0 || p[n - 1] != 0) return -3;
  *text = reinterpret_cast<const char*>(p);
  *length = n - 1;
  Buffer_ForwardRead(body, n);
  return 0;
}

static CloudCentralDevice* s_Device(CloudCentral* central, const ComValue* src, bool create) {
  for (LinkedListNode* n = central->devices.first; n; n = n->next) {
    CloudCentralDevice* d = static_cast<CloudCentralDevice*>(n->item);
    if (ComValue_Compare(&d->src, src) == 0) return d;
  }
  if (!create || central->devices.count >= (int)CloudCentral_MAX_DEVICES) return nullptr;
  CloudCentralDevice* d = static_cast<CloudCentralDevice*>(WAllocator_Calloc(sizeof(CloudCentralDevice)));
  if (!d) return nullptr;
  d->src = *src;
  if (LinkedList_AddLast(&central->devices, d) != 0) {
    WAllocator_Free(d);
    return nullptr;
  }
  return d;
}

// Into the caller's buffer: hex_toString's shared one also holds ComValue texts.
static void s_DigestText(const uint8_t digest[16], char out[33]) {
  for (int i = 0; i < 16; i++) {
    out[2 * i] = hex_digits[digest[i] >> 4];
    out[2 * i + 1] = hex_digits[digest[i] & 15];
  }
  out[32] = '\0';
}

static void s_Heartbeat(CloudCentral* central, ComMessage* m) {
  uint8_t digest[16];
  if (CloudCentral_ParseHeartbeat(&m->body, digest) != 0) {
    printf("heartbeat %s malformed\n", ComValue_ToString_ex(&m->src));
    fflush(stdout);
    return;
  }
  central->heartbeats++;
  CloudCentralDevice* d = s_Device(central, &m->src, false);
  uint8_t ask = !d || memcmp(d->digest, digest, 16) != 0 ? 1 : 0;
  ComMessage* answer = nullptr;
  if (wComSession_CreateResponseMessage(central->session, 3, m, &answer) == 0 && answer) {
    Buffer_AddUInt8(&answer->body, 1);
    Buffer_AddUInt8(&answer->body, 0);
    Buffer_AddUInt8(&answer->body, ask);
    if (wComSession_SendMessage(central->session, answer, 2000, 1, nullptr, nullptr) != 0)
      wComSession_DestroyMessage(central->session, answer);
  }
  char text[33];
  s_DigestText(digest, text);
  printf("heartbeat %s digest %s ask %u\n", ComValue_ToString_ex(&m->src), text, (unsigned)ask);
  fflush(stdout);
}

static void s_Data(CloudCentral* central, ComMessage* m) {
  uint8_t digest[16];
  const char* text = nullptr;
  uint32_t length = 0;
  const char* result = "accepted";
  if (CloudCentral_ParseData(&m->body, digest, &text, &length) != 0) {
    result = "malformed";
  } else {
    uint8_t computed[16];
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, text, length);
    MD5_Final(computed, &ctx);
    json_error_t error;
    json_t* parsed = json_loadb(text, length, 0, &error);
    if (memcmp(computed, digest, 16) != 0) {
      result = "digest-mismatch";
    } else if (!parsed) {
      result = "not-json";
    } else {
      CloudCentralDevice* d = s_Device(central, &m->src, true);
      if (d) memcpy(d->digest, digest, 16);
      else result = "no-room";
    }
    json_decref(parsed);
  }
  central->data++;
  char hexDigest[33];
  s_DigestText(digest, hexDigest);
  printf("data %s %s digest %s bytes %u\n", ComValue_ToString_ex(&m->src), result, hexDigest, (unsigned)length);
  fflush(stdout);
}

static int s_Received(void* user, ComMessage* m, uint64_t now) {
  (void)now;
  CloudCentral* central = static_cast<CloudCentral*>(user);
  if (m->type == ComMessage_Type_Request && CloudPeer_IsMethod(m, "Heartbeat")) s_Heartbeat(central, m);
  else if ((m->type == ComMessage_Type_Ack || m->type == ComMessage_Type_UnAck) && CloudPeer_IsMethod(m, "Data"))
    s_Data(central, m);
  return 1;
}

int CloudCentral_Initialize(CloudCentral* central, wComTransport* transport, const ComValue* id,
                            const ComValue* network) {
  memset(central, 0, sizeof(*central));
  LinkedList_Initialize(&central->devices);
  central->id = *id;
  central->network = *network;
  if (wComTransport_CreateDevice(transport, id, network, &central->device) != 0) return -1;
  ComValue function, channel;
  ComValue_SetString(&function, "Central", false);
  ComValue_SetUInt8(&channel, 0);
  if (wComDevice_CreateSession(central->device, nullptr, &function, &channel, nullptr, &central->session) != 0)
    return -2;
  central->session->handlers.user = central;
  central->session->handlers.MessageReceived = s_Received;
  return 0;
}

void CloudCentral_Dispose(CloudCentral* central) {
  if (central->session && central->device) wComDevice_DestroySession(central->device, central->session);
  central->session = nullptr;
  central->device = nullptr;
  while (central->devices.count > 0) WAllocator_Free(LinkedList_RemoveFirst(&central->devices));
  LinkedList_Dispose(&central->devices);
}
