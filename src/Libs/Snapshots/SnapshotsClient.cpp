#include "Snapshots/SnapshotsClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JSON/JSON.h"
#include "EventHooks.h"
#include "OLog/OLog.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Encryption/ComPrivateKey.h"

static const char* const TAG = "Snapshots";

static SnapshotsClient* s_Active = nullptr;
static SnapshotsClientTransport s_Transport = {};

void SnapshotsClient_SetTransport(const SnapshotsClientTransport* transport) {
  s_Transport = transport ? *transport : SnapshotsClientTransport{};
}

static wComSession* s_Session(const SnapshotsClient* client) {
  return client && client->session ? client->session->session : nullptr;
}

void SnapshotsClient_Initialize(SnapshotsClient* client) {
  if (!client) return;
  memset(client, 0, sizeof(*client));
  client->nextId = 1;
  s_Active = client;
}

SnapshotsClient* SnapshotsClient_Active(void) { return s_Active; }

void SnapshotsClient_Detach(SnapshotsClient* client) {
  if (client && s_Active == client) s_Active = nullptr;
}

uint32_t SnapshotsClient_InFlight(const SnapshotsClient* client) {
  if (!client) return 0;
  uint32_t n = 0;
  for (const SnapshotsClientSlot& slot : client->slots) n += slot.id != 0;
  return n;
}

void SnapshotsClient_SessionEvent(SnapshotsClient* client, int event, void* parameter) {
  if (!client) return;
  switch (event) {
    case wComSessionEvent_Encrypted:
      client->encrypted = static_cast<wComSession*>(parameter);
      client->needsHello = 1;
      break;
    case wComSessionEvent_KeyExchangeFailed:
    case wComSessionEvent_ChildExpired:
      client->encrypted = nullptr;
      break;
    case wComSessionEvent_Disposing:
      client->hook = nullptr;
      client->encrypted = nullptr;
      client->session = nullptr;
      break;
    default:
      break;
  }
}

static int s_Hook(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  SnapshotsClient* client = static_cast<SnapshotsClient*>(record->context);
  // Answers find their slot by request id through the active client, so
  // messages still queued after the session goes call back harmlessly.
  if (event == wComSessionEvent_Disposing) EventHooks_Unhook(hooks, record);
  SnapshotsClient_SessionEvent(client, event, parameter);
  return 0;
}

int SnapshotsClient_WComOpen(SnapshotsClient* client) {
  if (!g_CloudClient) return -1;
  char text[64];
  ComValue networkValue, serverValue;
  snprintf(text, sizeof(text), "UUID(%s)", client->networkId);
  if (ComValue_Parse(text, &networkValue) < 0) return -2;
  CloudClientNetwork* network = nullptr;
  if (CloudClient_GetNetwork(g_CloudClient, &networkValue, &network) == 0 && network) {
    client->ownsNetwork = 0;
  } else if (CloudClient_NewNetwork(g_CloudClient, &networkValue, &network) == 0 && network) {
    client->ownsNetwork = 1;
  } else {
    return -3;
  }
  client->network = network;
  snprintf(text, sizeof(text), "UUID(%s)", client->server);
  if (ComValue_Parse(text, &serverValue) < 0) return -4;
  ComValue function, channel;
  ComValue_SetString(&function, "Core", false);
  ComValue_SetString(&channel, "Snapshots", false);
  CloudClientSession* session = nullptr;
  if (CloudClientNetwork_OpenSession(network, &function, &channel, &serverValue, &session) != 0 || !session ||
      !session->session)
    return -5;
  client->session = session;
  client->hook = EventHooks_Hook(&session->session->hooks, client, s_Hook);
  wComSession_Encrypt(session->session);
  return 0;
}

int SnapshotsClient_Open(SnapshotsClient* client, const char* serverId, const char* networkId) {
  if (!client || !serverId || !networkId) return -6;
  s_Active = client;
  if (client->session && strcmp(client->server, serverId) == 0 && strcmp(client->networkId, networkId) == 0)
    return 0;
  SnapshotsClient_Close(client);
  snprintf(client->server, sizeof(client->server), "%s", serverId);
  snprintf(client->networkId, sizeof(client->networkId), "%s", networkId);
  client->needsHello = 1;
  client->openedAt = SystemMonotonicMS(nullptr);
  if (s_Transport.Send) return 0;
  int result = SnapshotsClient_WComOpen(client);
  if (result != 0) {
    OLOG_WRN(TAG, "could not open a session to %s on network %s: %i", client->server, client->networkId, result);
    SnapshotsClient_Close(client);
  }
  return result;
}

int SnapshotsClient_Ready(const SnapshotsClient* client) {
  if (s_Transport.Send) return client ? 1 : 0;
  wComSession* s = s_Session(client);
  return s && client->encrypted && s->encryption == wComSession_Encryption_Negotiated ? 1 : 0;
}

static SnapshotsClientSlot* s_SlotById(SnapshotsClient* client, uint32_t id) {
  if (!client || id == 0) return nullptr;
  for (SnapshotsClientSlot& slot : client->slots)
    if (slot.id == id) return &slot;
  return nullptr;
}

static void s_Deliver(uint32_t id, int code, json_t* data, const uint8_t* raw, size_t length) {
  SnapshotsClientSlot* slot = s_SlotById(s_Active, id);
  if (!slot) return;
  SnapshotsClientSlot copy = *slot;
  memset(slot, 0, sizeof(*slot));
  if (copy.callback) copy.callback(copy.user, copy.tag, code, data, raw, length);
}

void SnapshotsClient_Answer(uint32_t id, int code, json_t* data, const uint8_t* raw, size_t length) {
  s_Deliver(id, code, data, raw, length);
}

int SnapshotsClient_MessageCallback(void* user, uint32_t event, ComMessage* message, ComMessage* reply, uint64_t now) {
  (void)message;
  (void)now;
  uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user));
  switch (event) {
    case ComMessage_Event_RESPONSE: {
      if (!reply) {
        s_Deliver(id, SNAPSHOTS_CLIENT_NO_ANSWER, nullptr, nullptr, 0);
        break;
      }
      if (reply->content != ComMessage_Content_JSON) {
        s_Deliver(id, 0, nullptr, reply->body.read, reply->body.unread);
        break;
      }
      json_t* body = ComMessage_ReadJSON(reply);
      if (!body || !json_is_object(body)) {
        json_decref(body);
        s_Deliver(id, SNAPSHOTS_CLIENT_NO_ANSWER, nullptr, nullptr, 0);
        break;
      }
      json_t* code = json_object_get(body, "code");
      int value = json_is_integer(code) ? static_cast<int>(json_integer_value(code)) : 0;
      s_Deliver(id, value, json_object_get(body, "data"), nullptr, 0);
      json_decref(body);
      break;
    }
    case ComMessage_Event_TIMEOUT:
    case ComMessage_Event_ERROR:
    case ComMessage_Event_REMOVED:
      s_Deliver(id, SNAPSHOTS_CLIENT_NO_ANSWER, nullptr, nullptr, 0);
      break;
    default:
      break;
  }
  return 0;
}

static ComPrivateKey* s_DeviceKey(wComSession* session) {
  uuid device;
  if (!session || !session->device || ComValue_ToUUID(&session->device->id, &device) != 0) return nullptr;
  Auth_ClientKey* entry = nullptr;
  if (Auth_Client_GetKey(device.text, &entry) != 0 || !entry || !entry->privateKey) {
    entry = nullptr;
    if (Auth_Client_AddKey(device.text, 0, &entry) != 0 || !entry) return nullptr;
  }
  if (!entry->privateKey || !ComPrivateKey_IsValid(entry->privateKey)) return nullptr;
  return entry->privateKey;
}

static int s_Send(SnapshotsClient* client, const char* name, const json_t* json, const uint8_t* bytes,
                  int32_t length, int isSigned, SnapshotsClientCallback callback, void* user, uint32_t tag) {
  if (!SnapshotsClient_Ready(client)) return SNAPSHOTS_CLIENT_NOT_READY;
  SnapshotsClientSlot* slot = nullptr;
  for (SnapshotsClientSlot& candidate : client->slots)
    if (candidate.id == 0) {
      slot = &candidate;
      break;
    }
  if (!slot) return -2;
  slot->id = client->nextId++;
  if (client->nextId == 0) client->nextId = 1;
  slot->callback = callback;
  slot->user = user;
  slot->tag = tag;
  uint32_t id = slot->id;

  if (s_Transport.Send) {
    if (json) {
      char* text = json_dumps(json, JSON_COMPACT);
      client->bytesSent += text ? strlen(text) : 0;
      JSON_FreeText(text);
    } else {
      client->bytesSent += static_cast<uint64_t>(length);
    }
    int sent = s_Transport.Send(s_Transport.user, id, name, json, bytes, static_cast<size_t>(length), isSigned);
    if (sent != 0) {
      memset(slot, 0, sizeof(*slot));
      return -4;
    }
    if (isSigned && strcmp(name, "hello") == 0) client->needsHello = 0;
    return 0;
  }
  wComSession* session = client->encrypted;
  ComMessage* message = nullptr;
  int result = 0;
  uint64_t timeout = json ? SNAPSHOTS_CLIENT_JSON_TIMEOUT_MS : SNAPSHOTS_CLIENT_PUT_TIMEOUT_MS;
  if (json) {
    if (wComSession_CreateJSONMessage(session, nullptr, ComMessage_Type_Request, name, json, &message) != 0 ||
        !message)
      result = -1;
  } else if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, name, -1, &message) != 0 ||
             !message) {
    result = -1;
  } else if (Buffer_AddBuffer(&message->body, bytes, static_cast<uint32_t>(length)) != 0) {
    result = -2;
  }
  if (result == 0) {
    client->bytesSent += message->body.length;
    void* token = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    if (isSigned) {
      ComPrivateKey* key = s_DeviceKey(session);
      if (!key) {
        OLOG_ERR(TAG, "the device key is not available, %s cannot be signed", name);
        result = -3;
      } else if (wComSession_SendSignedMessage(session, key, message, timeout, SNAPSHOTS_CLIENT_ATTEMPTS,
                                               SnapshotsClient_MessageCallback, token) != 0) {
        result = -4;
      }
    } else if (wComSession_SendMessage(session, message, timeout, SNAPSHOTS_CLIENT_ATTEMPTS,
                                       SnapshotsClient_MessageCallback, token) != 0) {
      result = -4;
    }
  }
  if (result != 0) {
    if (message) wComSession_DestroyMessage(session, message);
    SnapshotsClientSlot* again = s_SlotById(client, id);
    if (again) memset(again, 0, sizeof(*again));
    return result;
  }
  if (isSigned && strcmp(name, "hello") == 0) client->needsHello = 0;
  return 0;
}

int SnapshotsClient_Request(SnapshotsClient* client, const char* name, const json_t* json, int isSigned,
                            SnapshotsClientCallback callback, void* user, uint32_t tag) {
  if (!client || !name || !json) return -1;
  return s_Send(client, name, json, nullptr, 0, isSigned, callback, user, tag);
}

int SnapshotsClient_Put(SnapshotsClient* client, const uint8_t* bytes, int32_t length,
                        SnapshotsClientCallback callback, void* user, uint32_t tag) {
  if (!client || !bytes || length <= 0) return -1;
  return s_Send(client, "put", nullptr, bytes, length, 0, callback, user, tag);
}

void SnapshotsClient_Forget(SnapshotsClient* client) {
  if (!client) return;
  for (SnapshotsClientSlot& slot : client->slots) memset(&slot, 0, sizeof(slot));
}

void SnapshotsClient_Close(SnapshotsClient* client) {
  if (!client) return;
  for (SnapshotsClientSlot& slot : client->slots) {
    if (!slot.id) continue;
    SnapshotsClientSlot copy = slot;
    memset(&slot, 0, sizeof(slot));
    if (copy.callback) copy.callback(copy.user, copy.tag, SNAPSHOTS_CLIENT_NO_ANSWER, nullptr, nullptr, 0);
  }
  if (client->session) {
    CloudClientSession* session = client->session;
    if (client->hook && session->session) EventHooks_Unhook(&session->session->hooks, client->hook);
    client->hook = nullptr;
    client->session = nullptr;
    if (client->network) CloudClientNetwork_CloseSession(client->network, session);
  }
  client->encrypted = nullptr;
  if (client->network && client->ownsNetwork && g_CloudClient) CloudClient_RemoveNetwork(g_CloudClient, &client->network);
  client->network = nullptr;
  client->ownsNetwork = 0;
  client->needsHello = 1;
}
