// The enrolment protocol engine: setup-code PAKE ("OtParams" to "OtPake3"), then
// sealed requests (claim, owners, information, attestation, owner proof, network,
// Wi-Fi) over AES-128-CCM with message counters, segmented as "OtSeg" when a
// sealed message exceeds the carrier's MTU. Carrier-neutral: a carrier hands it
// each received message and asks it for the next one to send. The core's network
// value, name, network change and restart come through g_CoreCalls (without a
// core: no network value, no name, the change refused, no restart).
#pragma once

#include <cstddef>
#include <cstdint>

struct ComMessage;

typedef int (*OwnerTrustEnrollPredicate)(void* context);

int OwnerTrust_Enrollment_MessageReceived(ComMessage* message, uint64_t now);  // 1, 0, -1
int OwnerTrust_Enrollment_NextMessage(ComMessage* message, uint64_t now);      // 1 filled, 0 nothing
int OwnerTrust_Enrollment_SessionActive();
int OwnerTrust_Enrollment_Init();
void OwnerTrust_Enrollment_Reset();
int OwnerTrust_Enrollment_SetTransportPredicate(OwnerTrustEnrollPredicate predicate, void* context);

// The sealed channel.
int OwnerTrust_Enrollment_SetMtu(int mtu);
int OwnerTrust_Enrollment_GetMtu();
int OwnerTrust_Enrollment_EgressPlainMax();
int OwnerTrust_Enrollment_Seal(const char* name, const uint8_t* plaintext, int n, uint8_t* out, int* size);
int OwnerTrust_Enrollment_Open(const char* name, const uint8_t* sealed, int size, uint8_t* out, int capacity);
int OwnerTrust_Enrollment_Queue(const char* name, const uint8_t* payload, int n);
int OwnerTrust_Enrollment_QueueStatus(uint8_t code);
int OwnerTrust_Enrollment_QueueSealed(const char* name, const uint8_t* plaintext, int n);
int OwnerTrust_Enrollment_ReadPayload(ComMessage* message, uint8_t* buffer, int max);
void OwnerTrust_Enrollment_SegTxDrop();
void OwnerTrust_Enrollment_SegRxDrop();
void OwnerTrust_Enrollment_ScratchFree(uint8_t* buffer, uint8_t* stackBuffer, int size);

// Test seams: the state, the back-off and the release hook (called with each
// secret buffer just before it is freed, to check that it was wiped).
int OwnerTrust_Enrollment_State();
uint32_t OwnerTrust_Enrollment_PakeFails();
uint64_t OwnerTrust_Enrollment_BackoffTill();
void OwnerTrust_Enrollment_ResetBackoff();
extern void (*g_OwnerTrustEnrollFreeHook)(const uint8_t* buffer, size_t size);
