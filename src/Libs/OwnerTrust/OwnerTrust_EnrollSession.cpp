#include "OwnerTrust/OwnerTrust_EnrollSession.h"

#include <stdio.h>
#include <string.h>

#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_Enrollment.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "uuid.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "wCom/Communication/wComTransport.h"

static const char* const TAG = "OwnerTrust";

namespace {

constexpr int kMtu = 2048;
constexpr int kFrame = 4097;
constexpr int kSendsPerPump = 4;

struct EnrollSessionState {
  bool open;
  CloudClientNetwork* network;
  CloudClientSession* session;
  uuid id;
  ComValue networkValue;
  ComValue peer;
  uint8_t frame[kFrame];
  bool inReceive;
  bool closePending;
};
EnrollSessionState s_Carrier;
int s_BleRole = 0;

int TransportTrampoline(void*) { return OwnerTrust_EnrollSession_TransportPredicate(); }
int ReceivedTrampoline(void* user, ComMessage* message, uint64_t now) {
  return OwnerTrust_EnrollSession_Received(user, message, now);
}

void CloseNow() {
  s_Carrier.closePending = false;
  if (!s_Carrier.open) return;
  OwnerTrust_Enrollment_Reset();
  OwnerTrust_Enrollment_SetTransportPredicate(nullptr, nullptr);
  if (s_Carrier.session && s_Carrier.session->session) {
    s_Carrier.session->session->handlers.MessageReceived = nullptr;
    s_Carrier.session->session->handlers.JSONReceived = nullptr;
    s_Carrier.session->session->handlers.user = nullptr;
  }
  Memory_SetZero(s_Carrier.frame, sizeof s_Carrier.frame);
  ComValue_Clear(&s_Carrier.peer);
  ComValue_Clear(&s_Carrier.networkValue);
  Memory_SetZero(&s_Carrier.id, sizeof s_Carrier.id);
  CloudClientNetwork* network = s_Carrier.network;
  s_Carrier.session = nullptr;
  s_Carrier.network = nullptr;
  s_Carrier.open = false;
  if (g_CloudClient && network) CloudClient_RemoveNetwork(g_CloudClient, &network);
}

}  // namespace

int OwnerTrust_EnrollSession_NetworkIdFromCode(const char* code, uuid* out) {
  if (code == nullptr || out == nullptr || !OwnerTrust_Passcode_IsCanonical(code)) return -1;
  uuid ns;
  if (uuid_Parse(&ns, OWNERTRUST_ENROLL_NAMESPACE) != 0) return -2;
  if (uuid_GenerateV5(out, ns.bytes, code, OWNERTRUST_PASSCODE_LENGTH) != 0) return -2;
  uuid_Update(out);
  return 0;
}

int OwnerTrust_EnrollSession_Open(const char* setupCode) {
  if (s_Carrier.open) CloseNow();
  uuid id;
  if (OwnerTrust_EnrollSession_NetworkIdFromCode(setupCode, &id) != 0) return -1;
  OwnerTrust_Enrollment_Reset();
  if (OwnerTrust_Enrollment_SetMtu(kMtu) != 0) {
    OLOG_ERR(TAG, "EnrollSession: could not set the session MTU");
    return -2;
  }
  char text[48];
  snprintf(text, sizeof text, "UUID(%s)", id.text);
  ComValue networkValue;
  if (ComValue_Parse(text, &networkValue) < 0) return -1;
  CloudClientNetwork* network = nullptr;
  if (g_CloudClient == nullptr ||
      (CloudClient_GetNetwork(g_CloudClient, &networkValue, &network) != 0 &&
       CloudClient_NewNetwork(g_CloudClient, &networkValue, &network) != 0) ||
      network == nullptr) {
    OLOG_WRN(TAG, "EnrollSession: no cloud client / could not join the temporary network");
    return -3;
  }
  ComValue function, channel;
  ComValue_Parse("STRING(OwnerTrust)", &function);
  ComValue_Parse("UI8(0)", &channel);
  CloudClientSession* session = nullptr;
  if (CloudClientNetwork_OpenSession(network, &function, &channel, nullptr, &session) != 0 || session == nullptr ||
      session->session == nullptr) {
    OLOG_ERR(TAG, "EnrollSession: could not open the session");
    CloudClient_RemoveNetwork(g_CloudClient, &network);
    return -4;
  }
  session->session->handlers.user = nullptr;
  session->session->handlers.MessageReceived = ReceivedTrampoline;
  session->session->handlers.JSONReceived = nullptr;
  Memory_SetZero(s_Carrier.frame, sizeof s_Carrier.frame);
  ComValue_Clear(&s_Carrier.peer);
  s_Carrier.id = id;
  s_Carrier.networkValue = networkValue;
  s_Carrier.network = network;
  s_Carrier.session = session;
  s_Carrier.closePending = false;
  s_Carrier.open = true;
  OwnerTrust_Enrollment_SetTransportPredicate(TransportTrampoline, nullptr);
  return 0;
}

void OwnerTrust_EnrollSession_Close() {
  if (s_Carrier.inReceive) {
    s_Carrier.closePending = true;
    return;
  }
  CloseNow();
}

int OwnerTrust_EnrollSession_IsOpen() { return s_Carrier.open ? 1 : 0; }

int OwnerTrust_EnrollSession_GetNetworkId(uuid* out) {
  if (!s_Carrier.open || out == nullptr) return -1;
  *out = s_Carrier.id;
  return 0;
}

int OwnerTrust_EnrollSession_HoldPredicate() { return OwnerTrust_Enrollment_SessionActive(); }
int OwnerTrust_EnrollSession_TransportPredicate() { return s_Carrier.open ? 1 : 0; }

int OwnerTrust_EnrollSession_Received(void* context, ComMessage* message, uint64_t now) {
  (void)context;
  if (!s_Carrier.open || message == nullptr) return 0;
  if (message->network.type != ComValue_Type_UUID || ComValue_Compare(&message->network, &s_Carrier.networkValue) != 0 ||
      message->src.type != ComValue_Type_UUID || !OwnerTrust_UM_IsOpen()) {
    return 0;
  }
  bool bound = s_Carrier.peer.type != ComValue_Type_NONE;
  if (bound && ComValue_Compare(&message->src, &s_Carrier.peer) != 0) return 0;
  s_Carrier.inReceive = true;
  int rc = OwnerTrust_Enrollment_MessageReceived(message, now);
  s_Carrier.inReceive = false;
  if (rc == 1 && !bound && !s_Carrier.closePending && s_Carrier.open) {
    s_Carrier.peer = message->src;
    if (s_Carrier.session && s_Carrier.session->session) wComSession_SetRemoteID(s_Carrier.session->session, &message->src);
  }
  return rc == 1 ? 1 : 0;
}

void OwnerTrust_EnrollSession_Work(uint64_t now) {
  if (s_Carrier.closePending) {
    CloseNow();
    return;
  }
  if (!s_Carrier.open) return;
  if (!OwnerTrust_UM_IsOpen()) {
    CloseNow();
    return;
  }
  wComSession* session = s_Carrier.session ? s_Carrier.session->session : nullptr;
  for (int i = 0; i < kSendsPerPump && session; ++i) {
    ComMessage scratch;
    ComMessage_Clear(&scratch);
    scratch.type = ComMessage_Type_UnAck;
    Buffer_Set(&scratch.body, s_Carrier.frame, sizeof s_Carrier.frame);
    if (OwnerTrust_Enrollment_NextMessage(&scratch, now) != 1) break;
    uint32_t size = scratch.body.length;
    if (s_Carrier.peer.type == ComValue_Type_NONE || scratch.method.type != ComValue_Type_STRING) {
      OLOG_WRN(TAG, "EnrollSession: a reply with no bound peer was dropped");
      Memory_SetZero(s_Carrier.frame, sizeof s_Carrier.frame);
      break;
    }
    char method[130] = {};
    snprintf(method, sizeof method, "%s", reinterpret_cast<const char*>(scratch.method.value));
    ComMessage* out = nullptr;
    if (wComSession_CreateMessage(session, &s_Carrier.peer, ComMessage_Type_UnAck, method, static_cast<int32_t>(size),
                                  &out) != 0 ||
        out == nullptr) {
      OLOG_WRN(TAG, "EnrollSession: could not create the outbound message (queue full?)");
      Memory_SetZero(s_Carrier.frame, sizeof s_Carrier.frame);
      break;
    }
    if (Buffer_AddBuffer(&out->body, s_Carrier.frame, size) != 0) {
      wComSession_DestroyMessage(session, out);
      Memory_SetZero(s_Carrier.frame, sizeof s_Carrier.frame);
      break;
    }
    Memory_SetZero(s_Carrier.frame, sizeof s_Carrier.frame);
    uint32_t retries = 1;
    if (session->device && session->device->transport) {
      int32_t max = wComTransport_GetMaxSize(session->device->transport, out) - 12;
      if (max > 0 && static_cast<uint32_t>(max) < size) retries = 3;
    }
    int rc = wComSession_SendMessage(session, out, 2000, retries, nullptr, nullptr);
    if (rc != 0) {
      OLOG_WRN(TAG, "EnrollSession: wComSession_SendMessage(%s, %i B): %i", method, static_cast<int>(size), rc);
      wComSession_DestroyMessage(session, out);
      break;
    }
  }
}

int OvexCore_BleRoleAcquire(int role) {
  if ((role == 1 || role == 2) && (s_BleRole == 0 || s_BleRole == role)) {
    s_BleRole = role;
    return 0;
  }
  OLOG_WRN(TAG, "BLE role %i refused: role %i holds the NimBLE host", role, s_BleRole);
  return -1;
}

void OvexCore_BleRoleRelease(int role) {
  if (s_BleRole == role) s_BleRole = 0;
}

int OvexCore_BleRoleHolder() { return s_BleRole; }
