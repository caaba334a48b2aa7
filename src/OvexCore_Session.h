// The core cloud session and the home network. The core session ("STRING(Core)",
// no channel, on the cloud network) is the parent of every component's session
// (OvexCore_SpawnSession); what no spawned session claims reaches
// OvexCore_JSONMessageReceived: "Discover", "Hardware", "Read", "Write",
// "GetRights" and "SetRights". The home network is the cloud network whose id is
// the device id, where a peer that knows the device asks for its network with
// "Network". Also the central data record that the cloud client publishes.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

struct wComSession;
struct Service;
struct VirtualDevice;
struct VirtualPoint;

#define OVEXCORE_ALERT_MAIL_MAX 1040

// A child of the core session with its own channel and session type, sharing
// the core session's function and peer: 0 and the child, the spawn's negative
// result, or -4 without a core session (no cloud client).
int OvexCore_SpawnSession(const ComValue* channel, const char* sessionType, wComSession** session);
void OvexCore_UnSpawnSession(wComSession* session);

// Start-up steps 15 and 16 and their disposal.
int OvexCore_OpenCoreSession(void);  // 0; -1 no cloud network; -2 no session
// 0 joined; 1 the network id equals the device id (not joined twice); -1 no
// cloud client; -2 the network id is no UUID; -3 no network; -4 no session.
int OvexCore_HomeNetwork_Join(void);
void OvexCore_HomeNetwork_Leave(void);  // handlers cleared, network removed

int OvexCore_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
int OvexCore_SessionEvent(void* context, int event, wComSession* session, void* data);  // -1 refuses a child
int OvexCore_HomeJSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
int OvexCore_HomeSessionEvent(void* context, int event, wComSession* session, void* data);  // 0
int OvexCore_HomeNetwork_Gate(const ComMessage* message);  // 0 answer, 1 ignore, 2 refuse, 3 unknown method
// Answers a home-network request through the requester's live encrypted child;
// releases data in every case.
void OvexCore_HomeNetwork_Reply(wComSession* session, ComMessage* request, int code, json_t* data);

enum class OvexCoreRightsKind : int { Root = 0, Device = 1, Point = 2, Service = 3, Group = 4 };
struct OvexCoreRightsTarget {
  OvexCoreRightsKind kind;
  VirtualDevice* device;
  VirtualPoint* point;
  Service* service;
  int group;  // 0 "devices", 1 "processes", 2 "services"
};
int OvexCore_ResolveRightsTarget(const json_t* body, OvexCoreRightsTarget* target);  // 0; -4 not found; -5 bad selector
json_t* OvexCore_RightsReply(const OvexCoreRightsTarget* target);  // a new reference

// The entry count; -1 NULL buffer or size <= 0; -2 (buffer empty) the share list
// failed or the list does not fit.
int OvexCore_GetAlertMailList(char* buffer, int size);
void OvexCore_UpdateCloudClientData(void);
