// Cloud sync of owner and share certificates: "GetPublicKey" on the auth
// client's encrypted session promotes pending owners whose master-signed
// certificate matches their pending key, and fetches the mail certificates of
// device-signed share recipients; at start the verified owners' certificates
// are checked against the master key again. One request is in flight at a time;
// answers are staged in the callback and applied in the next work step.
//
//   "GetPublicKey"  [1][uuid 16]  ->  [1][i8 result][certificate, 1..1024 bytes when 0]
//
// Log tag "OwnerTrust".
#pragma once

#include <cstdint>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Encryption/ComPublicKey.h"

#define OWNERTRUST_CLOUDSYNC_CERT_MAX 1024

// The schedule; tests shorten it at run time.
struct OwnerTrustCloudSyncTiming {
  uint64_t firstPollMs;  // after polling becomes possible
  uint64_t betweenMs;    // between two requests of one sweep
  uint64_t sweepMs;      // after a sweep ends or a send failed
};
inline constexpr OwnerTrustCloudSyncTiming OwnerTrustCloudSyncTiming_DEFAULT = {30000, 10000, 900000};
void OwnerTrust_CloudSync_SetTiming(const OwnerTrustCloudSyncTiming* timing);  // NULL: the defaults

// 1 all verified owners passed; -1 some owner downgraded; -2 deferred (wall clock); 0 not owned.
int OwnerTrust_CloudSync_BootVerify(void);
uint64_t OwnerTrust_CloudSync_Work(uint64_t now);  // the earliest due poll, 0 none
// 0; -1 unowned or not pending; -2 NULL or not master-signed; -3 no owner,
// unreadable pending key or another key; -4 not saved.
int OwnerTrust_PromotePendingWithCert(const ComPublicKey* cert);
void OwnerTrust_CloudSync_KickShareSync(void);
uint32_t OwnerTrust_CloudSync_GetDeniedCerts(void);
void OwnerTrust_CloudSync_Dispose(void);
// 0 sent; -1 not created; -2 not sent.
int OwnerTrust_CloudSync_SendGetPublicKey(const uint8_t uuid16[16], int share);
// The answer callback of the request (user: the polled recipient for a share poll).
int OwnerTrust_CloudSync_Answer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now);
