#include "OwnerTrust/OwnerTrust_Passcode.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "File.h"
#include "Folder.h"
#include "Linux/SystemRoot.h"
#include "MatterCrypto.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "crc.h"
#include "wCom/Communication/ComID.h"

static const char* const TAG = "OwnerTrust";

namespace {

constexpr size_t kFileFixed = 107;  // the file without its salt
constexpr size_t kFileMin = kFileFixed + 16;
constexpr size_t kFileMax = kFileFixed + 32;
constexpr uint16_t kCrcStart = 0x5AC3;
constexpr size_t kContextInputsMax = 164;
#define VERIFIER_SCRATCH OWNERTRUST_VERIFIER_FILE ".tmp"

struct ArmedVerifier {
  PasscodeVerifier verifier;
  bool armed;
};
ArmedVerifier s_SessionVerifier;

bool InAlphabet(char c) { return c != '\0' && strchr(OWNERTRUST_PASSCODE_ALPHABET, c) != nullptr; }

void Poison(PasscodeSession* session) {
  Memory_SetZero(&session->spake, sizeof session->spake);
  Memory_SetZero(session->verifier.w0, sizeof session->verifier.w0);
  Memory_SetZero(session->verifier.L, sizeof session->verifier.L);
  session->state = PasscodeState::Poisoned;
}

}  // namespace

int OwnerTrust_Passcode_IsCanonical(const char* text) {
  if (text == nullptr) return 0;
  for (int i = 0; i < OWNERTRUST_PASSCODE_LENGTH; ++i) {
    if (!InAlphabet(text[i])) return 0;
  }
  return text[OWNERTRUST_PASSCODE_LENGTH] == '\0' ? 1 : 0;
}

int OwnerTrust_Passcode_Normalize(const char* text, char out[17]) {
  if (out == nullptr) return -1;
  Memory_SetZero(out, 17);
  if (text == nullptr) return -1;
  int kept = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (!InAlphabet(c) || kept == OWNERTRUST_PASSCODE_LENGTH) {
      Memory_SetZero(out, 17);
      return -1;
    }
    out[kept++] = c;
  }
  if (kept != OWNERTRUST_PASSCODE_LENGTH) {
    Memory_SetZero(out, 17);
    return -1;
  }
  return 0;
}

int OwnerTrust_Passcode_DeriveW0W1(const char* code, const uint8_t* salt, size_t saltLength, uint32_t iterations,
                                   uint8_t w0[32], uint8_t w1[32]) {
  if (code == nullptr || salt == nullptr || w0 == nullptr || w1 == nullptr || saltLength < 16 || saltLength > 32 ||
      iterations < OWNERTRUST_PASSCODE_MIN_ITERATIONS || !OwnerTrust_Passcode_IsCanonical(code)) {
    return -1;
  }
  uint8_t ws[80];
  int result = 0;
  int rc = MatterCrypto_PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(code), OWNERTRUST_PASSCODE_LENGTH, salt,
                                           saltLength, iterations, ws, sizeof ws);
  if (rc != 0) {
    OLOG_ERR(TAG, "Passcode PBKDF2 failed: %i", rc);
    result = -5;
  } else if (MatterCrypto_P256_ScalarReduce(ws, 40, w0) != 0 || MatterCrypto_P256_ScalarReduce(ws + 40, 40, w1) != 0) {
    OLOG_ERR(TAG, "Passcode scalar reduction failed");
    result = -5;
  }
  Memory_SetZero(ws, sizeof ws);
  if (result != 0) {
    Memory_SetZero(w0, 32);
    Memory_SetZero(w1, 32);
  }
  return result;
}

int OwnerTrust_Passcode_Derive(const char* code, const uint8_t* salt, size_t saltLength, uint32_t iterations,
                               uint8_t w0[32], uint8_t L[65]) {
  if (L == nullptr) return -1;
  uint8_t w1[32];
  int result = OwnerTrust_Passcode_DeriveW0W1(code, salt, saltLength, iterations, w0, w1);
  if (result == 0 && MatterCrypto_P256_MulG(w1, L) != 0) {
    OLOG_ERR(TAG, "Passcode L = w1*G failed");
    result = -5;
    Memory_SetZero(w0, 32);
  }
  Memory_SetZero(w1, sizeof w1);
  if (result != 0) Memory_SetZero(L, 65);
  return result;
}

int OwnerTrust_Passcode_Validate(const PasscodeVerifier* verifier) {
  if (verifier == nullptr) return -1;
  if (verifier->version != 1) return -2;
  if (verifier->kind != verifier->version) return -3;
  if (verifier->saltLength < 16 || verifier->saltLength > 32) return -4;
  if (verifier->iterations < OWNERTRUST_PASSCODE_MIN_ITERATIONS) return -5;
  uint8_t any = 0;
  for (uint8_t b : verifier->w0) any |= b;
  if (any == 0) return -6;
  if (MatterCrypto_P256_PointValid(verifier->L) != 0) return -7;
  return 0;
}

int OwnerTrust_Passcode_Serialize(const PasscodeVerifier* verifier, uint8_t* out, size_t capacity) {
  if (verifier == nullptr || out == nullptr) return -3;
  if (verifier->saltLength > 32) return -2;
  size_t size = kFileFixed + verifier->saltLength;
  if (capacity < size) return -3;
  out[0] = verifier->version;
  out[1] = verifier->kind;
  out[2] = verifier->saltLength;
  out[3] = 0;
  Memory_UInt32ToBufferLE(&verifier->iterations, out + 4);
  Memory_Copy(out + 8, verifier->w0, 32);
  Memory_Copy(out + 40, verifier->L, 65);
  Memory_Copy(out + 105, verifier->salt, verifier->saltLength);
  uint16_t check = crc16(kCrcStart, out, 105 + verifier->saltLength);
  out[105 + verifier->saltLength] = static_cast<uint8_t>(check);
  out[106 + verifier->saltLength] = static_cast<uint8_t>(check >> 8);
  return static_cast<int>(size);
}

int OwnerTrust_Passcode_Parse(const uint8_t* bytes, size_t size, PasscodeVerifier* out) {
  if (bytes == nullptr || out == nullptr) return -1;
  Memory_SetZero(out, sizeof *out);
  if (size < 3) return -4;
  uint8_t s = bytes[2];
  if (s < 16 || s > 32) return -3;
  if (size != kFileFixed + s) return -4;
  uint16_t stored = static_cast<uint16_t>(bytes[105 + s] | (bytes[106 + s] << 8));
  if (crc16(kCrcStart, bytes, 105 + s) != stored) return -5;
  out->version = bytes[0];
  out->kind = bytes[1];
  out->saltLength = s;
  out->reserved = bytes[3];
  Memory_ParseUInt32LE(bytes + 4, &out->iterations);
  Memory_Copy(out->w0, bytes + 8, 32);
  Memory_Copy(out->L, bytes + 40, 65);
  Memory_Copy(out->salt, bytes + 105, s);
  int rc = OwnerTrust_Passcode_Validate(out);
  if (rc != 0) {
    Memory_SetZero(out, sizeof *out);
    return rc - 10;
  }
  return 0;
}

int OwnerTrust_Passcode_LoadVerifier(PasscodeVerifier* out) {
  if (out == nullptr) return -1;
  Memory_SetZero(out, sizeof *out);
  FILE* f = fopen(SystemRoot_Path(OWNERTRUST_VERIFIER_FILE), "rb");
  if (f == nullptr) return -2;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kFileMin) ||
      st.st_size > static_cast<off_t>(kFileMax)) {
    OLOG_ERR(TAG, "Commissioning verifier has an impossible size (%u bytes)", static_cast<unsigned>(st.st_size));
    fclose(f);
    return -3;
  }
  uint8_t bytes[kFileMax];
  size_t size = static_cast<size_t>(st.st_size);
  size_t got = fread(bytes, 1, size, f);
  fclose(f);
  int result = 0;
  if (got != size) {
    OLOG_ERR(TAG, "Short read on the commissioning verifier (%i of %u)", static_cast<int>(got),
             static_cast<unsigned>(size));
    result = -3;
  } else {
    int detail = OwnerTrust_Passcode_Parse(bytes, size, out);
    if (detail != 0) {
      OLOG_ERR(TAG, "Commissioning verifier is invalid (%i) — this unit cannot be enrolled", detail);
      result = -3;
    }
  }
  Memory_SetZero(bytes, sizeof bytes);
  if (result != 0) Memory_SetZero(out, sizeof *out);
  return result;
}

int OwnerTrust_Passcode_WriteVerifier(const PasscodeVerifier* verifier) {
  int rc = OwnerTrust_Passcode_Validate(verifier);
  if (rc != 0) {
    OLOG_ERR(TAG, "Refusing to provision an invalid commissioning verifier (%i)", rc);
    return -1;
  }
  int state = OwnerTrust_GetState();
  if (OwnerTrust_Passcode_IsProvisioned() && state != 0) {
    OLOG_ERR(TAG, "Refusing to replace the commissioning verifier: the device is owned (state %i)", state);
    return -7;
  }
  uint8_t bytes[kFileMax];
  int size = OwnerTrust_Passcode_Serialize(verifier, bytes, sizeof bytes);
  int expected = static_cast<int>(kFileFixed) + verifier->saltLength;
  if (size != expected) {
    if (size >= 0) OLOG_ERR(TAG, "Verifier serialize length mismatch: %i vs %i", size, expected);
    OLOG_ERR(TAG, "Could not serialize the commissioning verifier: %i", size >= 0 ? -3 : size);
    Memory_SetZero(bytes, sizeof bytes);
    return -1;
  }
  char path[1024], scratch[1024];
  SystemRoot_PathTo(OWNERTRUST_VERIFIER_FILE, path, sizeof path);
  SystemRoot_PathTo(VERIFIER_SCRATCH, scratch, sizeof scratch);
  char folder[1024];
  SystemRoot_PathTo("/etc/ovex/certs", folder, sizeof folder);
  Folder_CreateRecursive(folder);
  int result = 0;
  FILE* f = fopen(scratch, "wb");
  if (f == nullptr) {
    OLOG_ERR(TAG, "Could not open the verifier scratch file: %s", strerror(errno));
    result = -8;
  } else {
    if (fwrite(bytes, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
      OLOG_ERR(TAG, "Short write to the verifier scratch file");
      result = -8;
    } else if (fflush(f) != 0) {
      OLOG_ERR(TAG, "fflush on the verifier scratch file failed: %s", strerror(errno));
      result = -8;
    } else if (fsync(fileno(f)) != 0) {
      OLOG_ERR(TAG, "fsync on the verifier scratch file failed: %s", strerror(errno));
      result = -8;
    }
    if (fclose(f) != 0 && result == 0) {
      OLOG_ERR(TAG, "Short write to the verifier scratch file");
      result = -8;
    }
  }
  Memory_SetZero(bytes, sizeof bytes);
  if (result == 0) {
    if (File_Rename(scratch, path) != 0) {
      OLOG_ERR(TAG, "Could not promote the verifier scratch file: %s", strerror(errno));
      result = -8;
    } else {
      File_SyncParentDirectory(path);
    }
  }
  if (result != 0) unlink(scratch);
  return result;
}

int OwnerTrust_Passcode_ArmSessionVerifier(const PasscodeVerifier* verifier) {
  int rc = OwnerTrust_Passcode_Validate(verifier);
  if (rc != 0) {
    OLOG_ERR(TAG, "Refusing to arm an invalid session verifier (%i)", rc);
    return -1;
  }
  Memory_Copy(&s_SessionVerifier.verifier, verifier, sizeof *verifier);
  s_SessionVerifier.armed = true;
  return 0;
}

int OwnerTrust_Passcode_ArmFromCode(const char* code, uint32_t iterations) {
  if (code == nullptr || iterations < OWNERTRUST_PASSCODE_MIN_ITERATIONS) return -1;
  char canonical[17];
  if (OwnerTrust_Passcode_Normalize(code, canonical) != 0) return -1;
  PasscodeVerifier v;
  Memory_SetZero(&v, sizeof v);
  v.version = 1;
  v.kind = 1;
  v.saltLength = 16;
  v.iterations = iterations;
  int result = 0;
  if (MatterCrypto_RandomBytes(v.salt, v.saltLength) != 0) {
    result = -5;
  } else {
    int rc = OwnerTrust_Passcode_Derive(canonical, v.salt, v.saltLength, iterations, v.w0, v.L);
    if (rc != 0) result = rc == -5 ? -5 : -1;
  }
  Memory_SetZero(canonical, sizeof canonical);
  if (result == 0 && OwnerTrust_Passcode_ArmSessionVerifier(&v) != 0) result = -1;
  Memory_SetZero(&v, sizeof v);
  return result;
}

void OwnerTrust_Passcode_DisarmSessionVerifier() {
  Memory_SetZero(&s_SessionVerifier, sizeof s_SessionVerifier);
}

int OwnerTrust_Passcode_SessionVerifierArmed() { return s_SessionVerifier.armed ? 1 : 0; }

int OwnerTrust_Passcode_IsProvisioned() {
  if (s_SessionVerifier.armed) return 1;
  PasscodeVerifier v;
  int rc = OwnerTrust_Passcode_LoadVerifier(&v);
  Memory_SetZero(&v, sizeof v);
  return rc == 0 ? 1 : 0;
}

int OwnerTrust_Passcode_ContextHashFor(const char* shortId, const uint8_t* salt, size_t saltLength,
                                       uint32_t iterations, uint8_t out[32]) {
  if (shortId == nullptr || salt == nullptr || out == nullptr) return -1;
  size_t idLength = strnlen(shortId, COMID_STRING_SIZE);
  size_t total = OWNERTRUST_PAKE_CONTEXT_LABEL_LENGTH + idLength + saltLength + 4;
  if (saltLength > 32 || total > kContextInputsMax) {
    OLOG_ERR(TAG, "PAKE context inputs do not fit (%i bytes)", static_cast<int>(total));
    return -5;
  }
  uint8_t inputs[kContextInputsMax];
  size_t at = 0;
  Memory_Copy(inputs, OWNERTRUST_PAKE_CONTEXT_LABEL, OWNERTRUST_PAKE_CONTEXT_LABEL_LENGTH);
  at += OWNERTRUST_PAKE_CONTEXT_LABEL_LENGTH;
  Memory_Copy(inputs + at, shortId, static_cast<uint32_t>(idLength));
  at += idLength;
  Memory_Copy(inputs + at, salt, static_cast<uint32_t>(saltLength));
  at += saltLength;
  Memory_UInt32ToBufferLE(&iterations, inputs + at);
  at += 4;
  int rc = MatterCrypto_SHA256(inputs, at, out);
  Memory_SetZero(inputs, sizeof inputs);
  return rc == 0 ? 0 : -5;
}

int OwnerTrust_Passcode_ContextHash(const PasscodeVerifier* verifier, uint8_t out[32]) {
  if (verifier == nullptr || out == nullptr) return -1;
  const char* idText = g_OwnerTrustAttestHooks.deviceIdText ? g_OwnerTrustAttestHooks.deviceIdText() : nullptr;
  ComID id;
  if (idText == nullptr || ComID_Parse(idText, &id) != 1) return -5;
  char shortId[COMID_STRING_SIZE];
  snprintf(shortId, sizeof shortId, "%s", ComID_ToShortString(&id));
  return OwnerTrust_Passcode_ContextHashFor(shortId, verifier->salt, verifier->saltLength, verifier->iterations, out);
}

int OwnerTrust_Passcode_BeginSessionWith(PasscodeSession* session, const PasscodeVerifier* verifier) {
  if (session == nullptr || verifier == nullptr) return -1;
  Memory_SetZero(session, sizeof *session);
  if (OwnerTrust_Passcode_Validate(verifier) != 0) return -3;
  Memory_Copy(&session->verifier, verifier, sizeof *verifier);
  if (OwnerTrust_Passcode_ContextHash(verifier, session->context) != 0) {
    Memory_SetZero(session, sizeof *session);
    return -5;
  }
  if (Spake2p_Verifier_Begin(&session->spake, session->context, session->verifier.w0, session->verifier.L) != 0) {
    OLOG_ERR(TAG, "SPAKE2+ verifier could not be started");
    Memory_SetZero(session, sizeof *session);
    return -5;
  }
  session->state = PasscodeState::Begun;
  return 0;
}

int OwnerTrust_Passcode_BeginSession(PasscodeSession* session) {
  if (session == nullptr) return -1;
  if (s_SessionVerifier.armed) return OwnerTrust_Passcode_BeginSessionWith(session, &s_SessionVerifier.verifier);
  PasscodeVerifier v;
  int rc = OwnerTrust_Passcode_LoadVerifier(&v);
  if (rc == 0) rc = OwnerTrust_Passcode_BeginSessionWith(session, &v);
  else Memory_SetZero(session, sizeof *session);
  Memory_SetZero(&v, sizeof v);
  return rc;
}

int OwnerTrust_Passcode_Step(PasscodeSession* session, const uint8_t* input, int n, uint8_t* out, int* outLength) {
  if (session == nullptr || input == nullptr || n < 0 || out == nullptr || outLength == nullptr) return -1;
  *outLength = 0;
  if (session->state == PasscodeState::Begun && n == 65) {
    if (Spake2p_Verifier_Process(&session->spake, input, nullptr, out, out + 65) != 0) {
      Poison(session);
      OLOG_WRN(TAG, "PAKE: the prover share was rejected");
      return -5;
    }
    *outLength = 97;
    session->state = PasscodeState::Shares;
    return 0;
  }
  if (session->state == PasscodeState::Shares && n == 32) {
    if (Spake2p_Verifier_Confirm(&session->spake, input) != 0) {
      Poison(session);
      OLOG_WRN(TAG, "PAKE: prover confirmation mismatch — session refused");
      return -6;
    }
    session->state = PasscodeState::Confirmed;
    return 0;
  }
  if (session->state == PasscodeState::Begun || session->state == PasscodeState::Shares) Poison(session);
  return -4;
}

int OwnerTrust_Passcode_SessionKeyFrom(const uint8_t Ke[16], const uint8_t context[32], uint8_t out[32]) {
  if (Ke == nullptr || context == nullptr || out == nullptr) return -1;
  if (MatterCrypto_HKDF_SHA256(Ke, 16, context, 32, reinterpret_cast<const uint8_t*>(OWNERTRUST_SESSION_KEY_LABEL),
                               OWNERTRUST_SESSION_KEY_LABEL_LENGTH, out, 32) != 0) {
    Memory_SetZero(out, 32);
    return -5;
  }
  return 0;
}

int OwnerTrust_Passcode_SessionKey(const PasscodeSession* session, uint8_t out[32]) {
  if (session == nullptr || out == nullptr) return -1;
  if (session->state != PasscodeState::Confirmed) return -4;
  return OwnerTrust_Passcode_SessionKeyFrom(session->spake.Ke, session->context, out);
}

void OwnerTrust_Passcode_EndSession(PasscodeSession* session) {
  if (session == nullptr) return;
  Memory_SetZero(session, sizeof *session);
  session->state = PasscodeState::None;
}
