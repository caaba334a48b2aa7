// The codecs of the three share records (little-endian; see OwnerTrust_Share.h).
#include <cstring>

#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Share.h"
#include "OwnerTrust/OwnerTrust_ShareLabels.h"

static const char* const TAG = "OwnerTrust";

const char* OwnerTrust_Share_ErrorText(int code) {
  switch (code) {
#define X(name, value, text) \
  case value:                \
    return text;
    OWNERTRUST_SHARE_ERRORS(X)
#undef X
    default:
      return "refused";
  }
}

static void s_GetUuid(const uint8_t* p, uuid* out) { uuid_Set(out, p); }
static int s_PutUuid(uint8_t* p, const uuid* u) { return Memory_Copy(p, u->bytes, 16); }

// A 65-byte mail field: up to 64 characters, the rest zero.
static void s_GetMail(const uint8_t* p, char* out) {
  size_t n = strnlen((const char*)p, OWNERTRUST_SHARE_MAIL_MAX);
  memcpy(out, p, n);
  out[n] = 0;
}
static int s_PutMail(uint8_t* p, const char* mail) {
  memset(p, 0, OWNERTRUST_SHARE_MAIL_MAX + 1);
  memcpy(p, mail, strnlen(mail, OWNERTRUST_SHARE_MAIL_MAX));
  return OWNERTRUST_SHARE_MAIL_MAX + 1;
}

int OwnerTrust_Share_ParseGrant(const uint8_t* b, int length, ShareGrant* g) {
  if (!b || !g || length != OWNERTRUST_SHARE_GRANT_SIZE) return -1;
  memset(g, 0, sizeof *g);
  const uint8_t* p = b;
  p += Memory_ParseUInt8(p, &g->version);
  s_GetUuid(p, &g->grantId), p += 16;
  p += Memory_ParseUInt32LE(p, &g->epoch);
  s_GetUuid(p, &g->deviceId), p += 16;
  s_GetUuid(p, &g->recipientId), p += 16;
  s_GetMail(p, g->mail), p += OWNERTRUST_SHARE_MAIL_MAX + 1;
  memcpy(g->keyPin, p, 16), p += 16;
  p += Memory_ParseUInt32LE(p, &g->scope);
  p += Memory_ParseUInt64LE(p, &g->issuedAt);
  p += Memory_ParseUInt64LE(p, &g->expiresAt);
  p += Memory_ParseUInt8(p, &g->signatureKind);
  memcpy(g->signature, p, 256);
  return 0;
}

int OwnerTrust_Share_SerializeGrant(const ShareGrant* g, uint8_t* out, int capacity) {
  if (!g || !out || capacity < OWNERTRUST_SHARE_GRANT_SIZE) return -1;
  memset(out, 0, OWNERTRUST_SHARE_GRANT_SIZE);
  uint8_t* p = out;
  p += Memory_WriteUInt8(p, g->version);
  p += s_PutUuid(p, &g->grantId);
  p += Memory_UInt32ToBufferLE(&g->epoch, p);
  p += s_PutUuid(p, &g->deviceId);
  p += s_PutUuid(p, &g->recipientId);
  p += s_PutMail(p, g->mail);
  p += Memory_Copy(p, g->keyPin, 16);
  p += Memory_UInt32ToBufferLE(&g->scope, p);
  p += Memory_UInt64ToBufferLE(&g->issuedAt, p);
  p += Memory_UInt64ToBufferLE(&g->expiresAt, p);
  p += Memory_WriteUInt8(p, g->signatureKind);
  p += Memory_Copy(p, g->signature, 256);
  if (p - out != OWNERTRUST_SHARE_GRANT_SIZE - 5) {
    OLOG_ERR(TAG, "Grant serialize length mismatch: %i", (int)(p - out));
    return -2;
  }
  return OWNERTRUST_SHARE_GRANT_SIZE;
}

// The label, then the first n bytes of the serialised record.
static int s_SignBody(const char* label, int labelLength, const uint8_t* record, int n, uint8_t* out, int capacity) {
  if (capacity < labelLength + n) return -2;
  memcpy(out, label, labelLength);
  memcpy(out + labelLength, record, n);
  return labelLength + n;
}

int OwnerTrust_Share_GrantSignBody(const ShareGrant* g, uint8_t* out, int capacity) {
  if (!g || !out) return -1;
  if (capacity < OwnerTrust_Share_GrantLabelLength + 154) return -2;
  uint8_t record[OWNERTRUST_SHARE_GRANT_SIZE];
  if (OwnerTrust_Share_SerializeGrant(g, record, sizeof record) != OWNERTRUST_SHARE_GRANT_SIZE) return -3;
  return s_SignBody(OwnerTrust_Share_GrantLabel, OwnerTrust_Share_GrantLabelLength, record, 154, out, capacity);
}

int OwnerTrust_Share_ParseRevoke(const uint8_t* b, int length, ShareRevoke* r) {
  if (!b || !r || length != OWNERTRUST_SHARE_REVOKE_SIZE) return -1;
  memset(r, 0, sizeof *r);
  const uint8_t* p = b;
  p += Memory_ParseUInt8(p, &r->version);
  s_GetUuid(p, &r->deviceId), p += 16;
  s_GetUuid(p, &r->grantId), p += 16;
  p += Memory_ParseUInt32LE(p, &r->epoch);
  p += Memory_ParseUInt64LE(p, &r->stamp);
  p += Memory_ParseUInt8(p, &r->signatureKind);
  memcpy(r->signature, p, 256);
  return 0;
}

int OwnerTrust_Share_SerializeRevoke(const ShareRevoke* r, uint8_t* out, int capacity) {
  if (!r || !out || capacity < OWNERTRUST_SHARE_REVOKE_SIZE) return -1;
  uint8_t* p = out;
  p += Memory_WriteUInt8(p, r->version);
  p += s_PutUuid(p, &r->deviceId);
  p += s_PutUuid(p, &r->grantId);
  p += Memory_UInt32ToBufferLE(&r->epoch, p);
  p += Memory_UInt64ToBufferLE(&r->stamp, p);
  p += Memory_WriteUInt8(p, r->signatureKind);
  p += Memory_Copy(p, r->signature, 256);
  return (int)(p - out);
}

int OwnerTrust_Share_RevokeSignBody(const ShareRevoke* r, uint8_t* out, int capacity) {
  if (!r || !out) return -1;
  uint8_t record[OWNERTRUST_SHARE_REVOKE_SIZE];
  if (OwnerTrust_Share_SerializeRevoke(r, record, sizeof record) != OWNERTRUST_SHARE_REVOKE_SIZE) return -3;
  return s_SignBody(OwnerTrust_Share_RevokeLabel, OwnerTrust_Share_RevokeLabelLength, record, 45, out, capacity);
}

int OwnerTrust_Share_ParseTransfer(const uint8_t* b, int length, ShareTransfer* t) {
  if (!b || !t || length < OWNERTRUST_SHARE_TRANSFER_MIN) return -1;
  memset(t, 0, sizeof *t);
  const uint8_t* p = b;
  p += Memory_ParseUInt8(p, &t->version);
  s_GetUuid(p, &t->transferId), p += 16;
  s_GetUuid(p, &t->deviceId), p += 16;
  s_GetUuid(p, &t->newOwnerId), p += 16;
  s_GetMail(p, t->mail), p += OWNERTRUST_SHARE_MAIL_MAX + 1;
  p += Memory_ParseUInt16LE(p, &t->keyLength);
  if (t->keyLength > OWNERTRUST_SHARE_TRANSFER_KEY_MAX) return -2;
  if (length != OWNERTRUST_SHARE_TRANSFER_MIN + t->keyLength) return -3;
  t->key = t->keyLength ? p : nullptr;
  p += t->keyLength;
  p += Memory_ParseUInt64LE(p, &t->issuedAt);
  p += Memory_ParseUInt64LE(p, &t->expiresAt);
  p += Memory_ParseUInt8(p, &t->signatureKind);
  memcpy(t->signature, p, 256);
  return 0;
}

int OwnerTrust_Share_SerializeTransfer(const ShareTransfer* t, uint8_t* out, int capacity) {
  if (!t || !out) return -1;
  if (t->keyLength > OWNERTRUST_SHARE_TRANSFER_KEY_MAX) return -2;
  if (t->keyLength && !t->key) return -3;
  int total = OWNERTRUST_SHARE_TRANSFER_MIN + t->keyLength;
  if (capacity < total) return -4;
  uint8_t* p = out;
  p += Memory_WriteUInt8(p, t->version);
  p += s_PutUuid(p, &t->transferId);
  p += s_PutUuid(p, &t->deviceId);
  p += s_PutUuid(p, &t->newOwnerId);
  p += s_PutMail(p, t->mail);
  p += Memory_UInt16ToBufferLE(&t->keyLength, p);
  if (t->keyLength) p += Memory_Copy(p, t->key, t->keyLength);
  p += Memory_UInt64ToBufferLE(&t->issuedAt, p);
  p += Memory_UInt64ToBufferLE(&t->expiresAt, p);
  p += Memory_WriteUInt8(p, t->signatureKind);
  p += Memory_Copy(p, t->signature, 256);
  return p - out == total ? total : -5;
}

int OwnerTrust_Share_TransferSignBody(const ShareTransfer* t, uint8_t* out, int capacity) {
  if (!t || !out) return -1;
  int n = OWNERTRUST_SHARE_TRANSFER_MIN + t->keyLength;
  if (capacity < OwnerTrust_Share_TransferLabelLength + n - 257) return -2;
  uint8_t record[OWNERTRUST_SHARE_TRANSFER_MIN + OWNERTRUST_SHARE_TRANSFER_KEY_MAX];
  if (OwnerTrust_Share_SerializeTransfer(t, record, sizeof record) != n) return -3;
  return s_SignBody(OwnerTrust_Share_TransferLabel, OwnerTrust_Share_TransferLabelLength, record, n - 257, out,
                    capacity);
}
