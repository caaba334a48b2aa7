// The carrier of enrolment: a session with function "STRING(OwnerTrust)" and
// channel "UI8(0)" on a temporary cloud network whose id is the version-5 uuid of
// the canonical setup code. The first peer that gets an answer is bound to it.
#pragma once

#include <cstdint>

struct ComMessage;
struct uuid;

int OwnerTrust_EnrollSession_Open(const char* setupCode);  // 0; -1; -2; -3; -4
void OwnerTrust_EnrollSession_Close();
void OwnerTrust_EnrollSession_Work(uint64_t now);
int OwnerTrust_EnrollSession_IsOpen();
int OwnerTrust_EnrollSession_GetNetworkId(uuid* out);  // 0; -1 not open
int OwnerTrust_EnrollSession_NetworkIdFromCode(const char* code, uuid* out);  // 0; -1; -2
int OwnerTrust_EnrollSession_HoldPredicate();
int OwnerTrust_EnrollSession_TransportPredicate();
int OwnerTrust_EnrollSession_Received(void* context, ComMessage* message, uint64_t now);

// The radio-role arbiter of a Bluetooth LE host (roles 1 and 2).
int OvexCore_BleRoleAcquire(int role);  // 0; -1 refused
void OvexCore_BleRoleRelease(int role);
int OvexCore_BleRoleHolder();  // 0 none
