// Cloud sync of owner and share certificates; see OwnerTrust_CloudSync.h.
#include "OwnerTrust/OwnerTrust_CloudSync.h"

#include <cstring>

#include "Buffer.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "OwnerTrust/OwnerTrust_Key.h"
#include "OwnerTrust/OwnerTrust_ShareBind.h"
#include "WAllocator.h"
#include "portability.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "OwnerTrust";

struct CloudSyncState {
  uint64_t nextOwnerPoll;  // 0 not scheduled
  int ownerCursor;
  uint64_t nextSharePoll;
  int shareCursor;
  uuid polled;
  uint8_t inFlight;
  uint8_t* staged;  // owned, 1..1024 bytes
  int stagedLength;
  uint8_t stagedIsShare;
  uint8_t bootDeferred;
  uint32_t denied;
};

static CloudSyncState s_Sync = {};
static OwnerTrustCloudSyncTiming s_Timing = OwnerTrustCloudSyncTiming_DEFAULT;

void OwnerTrust_CloudSync_SetTiming(const OwnerTrustCloudSyncTiming* timing) {
  s_Timing = timing ? *timing : OwnerTrustCloudSyncTiming_DEFAULT;
}

static void s_DropStaged(void) {
  WAllocator_Free(s_Sync.staged);
  s_Sync.staged = nullptr;
  s_Sync.stagedLength = 0;
  s_Sync.stagedIsShare = 0;
}

uint32_t OwnerTrust_CloudSync_GetDeniedCerts(void) { return s_Sync.denied; }

void OwnerTrust_CloudSync_KickShareSync(void) {
  s_Sync.nextSharePoll = SystemMonotonicMS(nullptr);
  if (s_Sync.nextSharePoll == 0) s_Sync.nextSharePoll = 1;
  s_Sync.shareCursor = 0;
}

void OwnerTrust_CloudSync_Dispose(void) {
  s_DropStaged();
  uint32_t denied = s_Sync.denied;
  memset(&s_Sync, 0, sizeof s_Sync);
  s_Sync.denied = denied;
}

// ---- the request and its answer ----

int OwnerTrust_CloudSync_Answer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  (void)now;
  if (event == ComMessage_Event_REMOVED) {
    s_Sync.inFlight = 0;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  s_Sync.inFlight = 0;
  size_t n = reply->body.unread;
  const uint8_t* body = Buffer_GetReadPtr(&reply->body);
  if (!body || n < 1) return 0;
  if (body[0] != 1) {
    OLOG_WRN(TAG, "GetPublicKey: unknown response version %u", (unsigned)body[0]);
    return 0;
  }
  if (n < 2 || (int8_t)body[1] != 0) return 0;
  size_t certLength = n - 2;
  if (certLength < 1 || certLength > OWNERTRUST_CLOUDSYNC_CERT_MAX) {
    OLOG_WRN(TAG, "GetPublicKey: refusing a %u byte payload", (unsigned)certLength);
    return 0;
  }
  uint8_t* copy = (uint8_t*)WAllocator_Alloc(certLength);
  if (!copy) return 0;
  memcpy(copy, body + 2, certLength);
  s_DropStaged();
  s_Sync.staged = copy;
  s_Sync.stagedLength = (int)certLength;
  s_Sync.stagedIsShare = user ? 1 : 0;
  return 0;
}

int OwnerTrust_CloudSync_SendGetPublicKey(const uint8_t uuid16[16], int share) {
  wComSession* encrypted = g_AuthClient ? g_AuthClient->encrypted : nullptr;
  ComMessage* m = nullptr;
  if (!encrypted || wComSession_CreateMessage(encrypted, nullptr, ComMessage_Type_Request, "GetPublicKey", -1, &m) != 0 ||
      !m)
    return -1;
  Buffer_AddUInt8(&m->body, 1);
  Buffer_AddBuffer(&m->body, uuid16, 16);
  if (wComSession_SendMessage(encrypted, m, 4000, 4, OwnerTrust_CloudSync_Answer, share ? &s_Sync.polled : nullptr) != 0) {
    wComSession_DestroyMessage(encrypted, m);
    return -2;
  }
  s_Sync.inFlight = 1;
  return 0;
}

// ---- promotion and the boot check ----

int OwnerTrust_PromotePendingWithCert(const ComPublicKey* constCert) {
  ComPublicKey* cert = const_cast<ComPublicKey*>(constCert);
  if (!cert) return -2;
  if (OwnerTrust_GetState() == OwnershipState_Unowned) return -1;
  int rc = OwnerTrust_VerifyOwnerCert(cert);
  if (rc == -9) return -2;
  if (rc != 0) {
    OLOG_WRN(TAG, "Owner cert rejected by the masterkey chain check: %i", rc);
    return -2;
  }
  int index = OwnerTrust_FindOwner(&cert->id);
  if (index < 0) {
    s_Sync.denied++;
    OLOG_WRN(TAG, "Refused a masterkey-signed cert for %s: this device is owned by other identities (deniedCerts=%u)",
             cert->id.text, (unsigned)s_Sync.denied);
    return -3;
  }
  OwnerInfo info;
  if (OwnerTrust_GetOwner(index, &info) != 0 || info.status != OwnerStatus_Pending) return -1;
  ComPublicKey* pending = nullptr;
  rc = OwnerTrust_GetOwnerKey(index, &pending);
  if (rc != 0 || !pending) {
    OLOG_ERR(TAG, "Pending owner %s has no readable pending key (%i) — refusing to promote", cert->id.text, rc);
    ComPublicKey_DisposePtr(&pending);
    return -3;
  }
  int matches = OwnerTrust_CertMatchesPending(cert, pending);
  ComPublicKey_DisposePtr(&pending);
  if (!matches) {
    s_Sync.denied++;
    OLOG_WRN(TAG,
             "Refused a masterkey-signed cert for %s: it does not match the pending key of that owner (deniedCerts=%u)",
             cert->id.text, (unsigned)s_Sync.denied);
    return -3;
  }
  rc = OwnerTrust_SetVerifiedOwner(cert);
  if (rc != 0) {
    OLOG_ERR(TAG, "Could not persist the verified owner (%i) — staying Pending, will retry", rc);
    return -4;
  }
  OwnerTrust_Authorize_InvalidatePin();
  OwnerTrust_Share_NotifyChange(0, 0);
  return 0;
}

int OwnerTrust_CloudSync_BootVerify(void) {
  if (OwnerTrust_GetState() == OwnershipState_Unowned) return 0;
  int downgraded = 0, deferred = 0;
  for (int i = 0; i < OwnerTrust_OwnerCount(); i++) {
    OwnerInfo info;
    if (OwnerTrust_GetOwner(i, &info) != 0 || info.status != OwnerStatus_Verified) continue;
    ComPublicKey* cert = nullptr;
    int rc = OwnerTrust_GetOwnerKey(i, &cert);
    if (rc != 0 || !cert) {
      OLOG_ERR(TAG, "Verified owner %s with no readable owner cert (%i) — downgrading to Pending", info.id.text, rc);
      ComPublicKey_DisposePtr(&cert);
      OwnerTrust_DowngradeOwner(&info.id);
      downgraded++;
      continue;
    }
    rc = OwnerTrust_VerifyOwnerCert(cert);
    ComPublicKey_DisposePtr(&cert);
    if (rc == -9) {
      deferred++;
    } else if (rc != 0) {
      OLOG_WRN(TAG,
               "STORED OWNER CERT FOR %s FAILED RE-VERIFICATION AGAINST THE MASTERKEY (%i) — downgrading that owner to "
               "Pending",
               info.id.text, rc);
      OwnerTrust_DowngradeOwner(&info.id);
      downgraded++;
    }
  }
  OwnerTrust_Authorize_InvalidatePin();
  if (downgraded) {
    s_Sync.bootDeferred = 0;
    uint16_t length = 0;
    if (OwnerTrust_OwnerCount() > 0 && (!OwnerTrust_OwnerAuthorizingBlob(0, &length) || length == 0))
      OLOG_ERR(TAG, "Downgraded but no pending key remains — the device is unusable remotely until a factory reset");
    return -1;
  }
  s_Sync.bootDeferred = deferred ? 1 : 0;
  return deferred ? -2 : 1;
}

// ---- the work step ----

static void s_ApplyStaged(void) {
  if (!s_Sync.staged) return;
  uint8_t* bytes = s_Sync.staged;
  int length = s_Sync.stagedLength;
  bool share = s_Sync.stagedIsShare;
  s_Sync.staged = nullptr;
  s_Sync.stagedLength = 0;
  ComPublicKey* cert = nullptr;
  int rc = ComPublicKey_InitializePtr(nullptr, 0, &cert) < 0 || !cert ? -3 : OwnerTrust_Key_FromBlob(cert, bytes, length);
  WAllocator_Free(bytes);
  if (rc <= 0 || !ComPublicKey_IsValid(cert)) {
    OLOG_WRN(TAG, "GetPublicKey: could not parse the returned key (%i)", rc);
  } else if (!share) {
    OwnerTrust_PromotePendingWithCert(cert);
  } else if (memcmp(cert->id.bytes, s_Sync.polled.bytes, 16) == 0) {
    OwnerTrust_Share_StoreMailCert(cert);
  } else {
    OLOG_WRN(TAG, "GetPublicKey: share reply names %s, asked for %s — dropped", cert->id.text, s_Sync.polled.text);
  }
  ComPublicKey_DisposePtr(&cert);
}

// The next pending owner from index from on, or -1.
static int s_NextPending(int from) {
  for (int i = from < 0 ? 0 : from; i < OwnerTrust_OwnerCount(); i++) {
    OwnerInfo info;
    if (OwnerTrust_GetOwner(i, &info) == 0 && info.status == OwnerStatus_Pending) return i;
  }
  return -1;
}

static uint64_t s_Earlier(uint64_t a, uint64_t b) { return !a ? b : !b ? a : a < b ? a : b; }

uint64_t OwnerTrust_CloudSync_Work(uint64_t now) {
  int state = OwnerTrust_GetState();
  if (s_Sync.bootDeferred && state == OwnershipState_Owned && g_SystemTimeMS_IsSet) OwnerTrust_CloudSync_BootVerify();
  s_ApplyStaged();
  state = OwnerTrust_GetState();
  if (state == OwnershipState_Unowned) {
    s_Sync.nextOwnerPoll = s_Sync.nextSharePoll = 0;
    s_Sync.ownerCursor = 0;
    return 0;
  }
  if (!g_AuthClient || !Auth_Client_HasEncryptedSession(g_AuthClient)) {
    s_Sync.nextOwnerPoll = s_Sync.nextSharePoll = 0;
    s_Sync.inFlight = 0;
    return 0;
  }
  if (s_Sync.inFlight) return 0;

  // Owners.
  if (s_NextPending(0) < 0) {
    s_Sync.nextOwnerPoll = 0;
    s_Sync.ownerCursor = 0;
  } else if (!s_Sync.nextOwnerPoll) {
    s_Sync.nextOwnerPoll = now + s_Timing.firstPollMs;
  } else if (now >= s_Sync.nextOwnerPoll) {
    int index = s_NextPending(s_Sync.ownerCursor);
    OwnerInfo info;
    if (index < 0 || OwnerTrust_GetOwner(index, &info) != 0) {
      s_Sync.ownerCursor = 0;
      s_Sync.nextOwnerPoll = now + s_Timing.sweepMs;
    } else if (OwnerTrust_CloudSync_SendGetPublicKey(info.id.bytes, 0) != 0) {
      s_Sync.nextOwnerPoll = now + s_Timing.sweepMs;
    } else if (s_NextPending(index + 1) >= 0) {
      s_Sync.ownerCursor = index + 1;
      s_Sync.nextOwnerPoll = now + s_Timing.betweenMs;
    } else {
      s_Sync.ownerCursor = 0;
      s_Sync.nextOwnerPoll = now + s_Timing.sweepMs;
    }
  }

  // Share recipients' mail certificates, only while owned.
  if (state != OwnershipState_Owned) {
    s_Sync.nextSharePoll = 0;
  } else if (!s_Sync.nextSharePoll) {
    s_Sync.nextSharePoll = now + s_Timing.firstPollMs;
  } else if (now >= s_Sync.nextSharePoll && !s_Sync.inFlight) {
    uuid next;
    if (OwnerTrust_Share_NextUnverifiedMail(&s_Sync.shareCursor, &next) == 1) {
      uuid_Set(&s_Sync.polled, next.bytes);
      s_Sync.nextSharePoll =
          now + (OwnerTrust_CloudSync_SendGetPublicKey(next.bytes, 1) != 0 ? s_Timing.sweepMs : s_Timing.betweenMs);
    } else {
      s_Sync.shareCursor = 0;
      s_Sync.nextSharePoll = now + s_Timing.sweepMs;
    }
  }
  return s_Earlier(s_Sync.nextOwnerPoll, s_Sync.nextSharePoll);
}
