// The factory console: parses one command line, runs the command and writes the
// reply. Arguments and binary results are Base64; every decoded argument and
// every verifier record is wiped before the command returns, whatever happened.
#include "OwnerTrust/OwnerTrust_Factory.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string_view>

#include "File.h"
#include "Linux/SystemRoot.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust.h"
#include "OwnerTrust/OwnerTrust_Attest.h"
#include "OwnerTrust/OwnerTrust_Module.h"
#include "WAllocator.h"
#include "base64.h"
#include "uuid.h"
#include "wCom/Encryption/ComPublicKey.h"

PasscodeSession g_FactoryPake;

namespace {

const char* const TAG = "OwnerTrust";

#define FACTORY_ERRORS(X)                                                \
  X(INPUT, -1, "no text, text too long or missing argument")            \
  X(UNKNOWN, -2, "unknown command")                                      \
  X(REFUSED, -3, "refused")                                              \
  X(ARGUMENT, -4, "argument not decodable or of the wrong size")         \
  X(FAILED, -5, "the operation failed")
enum : int {
#define X(name, code, text) FACTORY_ERR_##name = code,
  FACTORY_ERRORS(X)
#undef X
};

constexpr const char* kAudit =
    "audit secure_boot=0 secure_boot_release=0 flash_enc=0 flash_enc_mode=HOST flash_enc_release=0";
constexpr const char* kVerifierScratch = OWNERTRUST_VERIFIER_FILE ".tmp";

// The verifier argument: kind, salt length s, iterations (LE), w0, L, salt.
constexpr size_t kVerifierFixed = 103;
constexpr size_t kSaltMin = 16;
constexpr size_t kSaltMax = 32;

uint8_t s_WipedThisBoot;

struct Reply {
  char* text;
  size_t capacity;
};

// Writes the reply, cut to the buffer; returns code.
int s_Write(const Reply& r, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int s_Write(const Reply& r, int code, const char* format, ...) {
  if (r.text == nullptr || r.capacity == 0) return code;
  va_list args;
  va_start(args, format);
  vsnprintf(r.text, r.capacity, format, args);
  va_end(args);
  return code;
}

int s_Err(const Reply& r, int code) { return s_Write(r, code, "ERR %i", code); }
int s_Ok(const Reply& r) { return s_Write(r, 0, "OK"); }

// "OK" and the Base64 of the bytes.
int s_OkBase64(const Reply& r, const uint8_t* bytes, int n) {
  size_t size = static_cast<size_t>(base64_length(n)) + 1;
  char* text = static_cast<char*>(WAllocator_Alloc(size));
  if (text == nullptr) {
    OLOG_ERR(TAG, "factory: no memory for a %u-byte reply", static_cast<unsigned>(size));
    return s_Err(r, FACTORY_ERR_FAILED);
  }
  base64_encode_s(bytes, n, text, static_cast<int>(size));
  s_Write(r, 0, "OK %s", text);
  WAllocator_Free(text);
  return 0;
}

// A decoded argument, wiped when it goes out of scope.
struct Argument {
  uint8_t bytes[OWNERTRUST_FACTORY_MAX_ARG];
  int length = 0;
  ~Argument() { Memory_SetZero(bytes, sizeof bytes); }
};

// Strict Base64 (the whole text, '=' padding only at the end) of at most
// OWNERTRUST_FACTORY_MAX_ARG bytes: 0 with arg filled, -1 otherwise.
int s_Decode(std::string_view text, Argument* arg) {
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') pad++;
  std::string_view body = text.substr(0, text.size() - pad);
  for (char c : body)
    if (!base64_is_base64(c)) return -1;
  if (body.empty() || body.size() % 4 == 1 || (pad != 0 && text.size() % 4 != 0)) return -1;
  int n = base64_decode_s(body.data(), static_cast<int>(body.size()), arg->bytes, sizeof arg->bytes);
  if (n <= 0) return -1;
  arg->length = n;
  return 0;
}

// ---- the commands ----------------------------------------------------------

int s_Help(const Reply& r, std::string_view);

int s_PubKey(const Reply& r, std::string_view) {
  uint8_t record[COMPUBLICKEY_RECORD_MAX];
  int length = sizeof record;
  if (OwnerTrust_Attest_GetDevicePublicKey(record, &length) != 0 || length <= 0) return s_Err(r, FACTORY_ERR_FAILED);
  return s_OkBase64(r, record, length);
}

int s_Root(const Reply& r, std::string_view) {
  uint8_t id[16];
  char text[37];
  if (ComPublicKey_GetMasterUUID(id) != 0 || uuid_ToString(id, text) != 0) return s_Err(r, FACTORY_ERR_FAILED);
  return s_Write(r, 0, "OK %s", text);
}

int s_Cert(const Reply& r, std::string_view text) {
  Argument arg;
  if (s_Decode(text, &arg) != 0) return s_Err(r, FACTORY_ERR_ARGUMENT);
  int rc = OwnerTrust_Attest_StoreCert(arg.bytes, arg.length);
  if (rc != 0) {
    OLOG_ERR(TAG, "factory.cert: the certificate was not installed (%i)", rc);
    return s_Err(r, FACTORY_ERR_FAILED);
  }
  return s_Ok(r);
}

// 1 when something stands at the verifier path that did not load: a damaged
// or unreadable verifier is still one, and only a missing file means none.
int s_VerifierFilePresent() {
  struct stat st;
  if (lstat(SystemRoot_Path(OWNERTRUST_VERIFIER_FILE), &st) == 0) return 1;
  return errno == ENOENT ? 0 : 1;
}

int s_FillVerifier(const Argument& arg, PasscodeVerifier* v) {
  size_t n = static_cast<size_t>(arg.length);
  if (n < kVerifierFixed + kSaltMin || n > kVerifierFixed + kSaltMax) return -1;
  size_t s = arg.bytes[1];
  if (s < kSaltMin || s > kSaltMax || n != kVerifierFixed + s) return -1;
  v->version = 1;
  v->kind = arg.bytes[0];
  v->saltLength = static_cast<uint8_t>(s);
  v->iterations = static_cast<uint32_t>(arg.bytes[2]) | static_cast<uint32_t>(arg.bytes[3]) << 8 |
                  static_cast<uint32_t>(arg.bytes[4]) << 16 | static_cast<uint32_t>(arg.bytes[5]) << 24;
  memcpy(v->w0, arg.bytes + 6, sizeof v->w0);
  memcpy(v->L, arg.bytes + 38, sizeof v->L);
  memcpy(v->salt, arg.bytes + kVerifierFixed, s);
  return 0;
}

int s_Verifier(const Reply& r, std::string_view text) {
  if (OwnerTrust_Passcode_IsProvisioned() || s_VerifierFilePresent()) {
    OLOG_ERR(TAG,
             "factory.verifier: refused — this unit is already provisioned (run factory.wipe first; "
             "re-commissioning is re-manufacture)");
    return s_Err(r, FACTORY_ERR_REFUSED);
  }
  Argument arg;
  if (s_Decode(text, &arg) != 0) return s_Err(r, FACTORY_ERR_ARGUMENT);
  PasscodeVerifier v{};
  int rc = s_FillVerifier(arg, &v) != 0 ? FACTORY_ERR_ARGUMENT : 0;
  if (rc == 0 && OwnerTrust_Passcode_WriteVerifier(&v) != 0) rc = FACTORY_ERR_FAILED;
  Memory_SetZero(&v, sizeof v);
  return rc != 0 ? s_Err(r, rc) : s_Ok(r);
}

int s_PakeBegin(const Reply& r, std::string_view) {
  OwnerTrust_Passcode_EndSession(&g_FactoryPake);
  int rc = OwnerTrust_Passcode_BeginSession(&g_FactoryPake);
  if (rc != 0) {
    OwnerTrust_Passcode_EndSession(&g_FactoryPake);
    OLOG_ERR(TAG, "factory.pake.begin: no session (%i)", rc);
    return s_Err(r, FACTORY_ERR_FAILED);
  }
  return s_Ok(r);
}

int s_PakeStep(const Reply& r, std::string_view text) {
  Argument arg;
  if (s_Decode(text, &arg) != 0) return s_Err(r, FACTORY_ERR_ARGUMENT);
  uint8_t out[97];
  int outLength = 0;
  int rc = OwnerTrust_Passcode_Step(&g_FactoryPake, arg.bytes, arg.length, out, &outLength);
  if (rc != 0 || outLength <= 0) OwnerTrust_Passcode_EndSession(&g_FactoryPake);
  if (rc != 0) {
    OLOG_ERR(TAG, "factory.pake.step: the session failed (%i)", rc);
    rc = s_Err(r, FACTORY_ERR_FAILED);
  } else if (outLength > 0) {
    rc = s_OkBase64(r, out, outLength);
  } else {
    OLOG_INF(TAG, "factory.pake.step: the setup code and the verifier match");
    rc = s_Ok(r);
  }
  Memory_SetZero(out, sizeof out);
  return rc;
}

// 1 when the ownership state may be reset: an unowned device always; an owned
// one (or one whose record did not load) only with the module's consent.
int s_WipeAllowed() {
  if (OwnerTrust_OwnerCount() == 0 && !OwnerTrust_IsRecordUnloaded()) return 1;
  const OwnerTrustModule* module = OwnerTrust_GetModule();
  return module != nullptr && module->resetAllowed != nullptr && module->resetAllowed(module->user) == 1;
}

// 0 removed or absent; -1 still there.
int s_RemoveSystemFile(const char* path) {
  const char* full = SystemRoot_Path(path);
  errno = 0;
  if (File_Remove(full) == 0 || errno == ENOENT) return 0;
  OLOG_ERR(TAG, "factory.wipe: could not remove %s: %s", full, strerror(errno));
  return -1;
}

int s_Wipe(const Reply& r, std::string_view) {
  if (!s_WipeAllowed()) {
    OLOG_ERR(TAG, "factory.wipe: refused — the module's reset conditions are not met");
    return s_Err(r, FACTORY_ERR_REFUSED);
  }
  uint8_t before = s_WipedThisBoot;
  s_WipedThisBoot = 1;
  int rc = OwnerTrust_Reset();
  if (rc != 0) {
    s_WipedThisBoot = before;
    OLOG_ERR(TAG, "factory.wipe: OwnerTrust_Reset failed (%i)", rc);
    return s_Err(r, FACTORY_ERR_FAILED);
  }
  // Both run: a scratch copy left behind holds the old verifier too.
  int removed = s_RemoveSystemFile(OWNERTRUST_VERIFIER_FILE);
  removed |= s_RemoveSystemFile(kVerifierScratch);
  return removed != 0 ? s_Err(r, FACTORY_ERR_FAILED) : s_Ok(r);
}

int s_Audit(const Reply& r, std::string_view) { return s_Write(r, 0, "OK %s", kAudit); }

struct Command {
  const char* name;
  const char* usage;  // nullptr: not listed by help
  const char* help;
  bool needsArgument;
  int (*run)(const Reply& r, std::string_view argument);
};

// In the order of the help reply.
constexpr Command kCommands[] = {
    {"factory.pubkey", "factory.pubkey", "emit the device public key", false, s_PubKey},
    {"factory.root", "factory.root", "emit the baked masterkey (root) uuid", false, s_Root},
    {"factory.cert", "factory.cert <b64>", "store masterkey-signed key -> certs/<uuid>.public", true, s_Cert},
    {"factory.verifier", "factory.verifier <b64>", "write the commissioning verifier", true, s_Verifier},
    {"factory.pake.begin", "factory.pake.begin", "begin a SPAKE2+ prove-the-loop session", false, s_PakeBegin},
    {"factory.pake.step", "factory.pake.step <b64>", "advance / confirm the handshake", true, s_PakeStep},
    {"factory.wipe", "factory.wipe", "erase the ENTIRE filesystem (incl. keys) and reboot", false, s_Wipe},
    {"factory.audit", "factory.audit", "report secure-boot/flash-encryption eFuse state", false, s_Audit},
    {"help", "help", "this list", false, s_Help},
    {"?", nullptr, nullptr, false, s_Help},
};

int s_Help(const Reply& r, std::string_view) {
  if (r.text == nullptr || r.capacity == 0) return 0;
  size_t used = static_cast<size_t>(snprintf(r.text, r.capacity, "OK factory console commands:"));
  for (const Command& c : kCommands) {
    if (c.usage == nullptr || used >= r.capacity) continue;
    used += static_cast<size_t>(snprintf(r.text + used, r.capacity - used, "\n  %-24s %s", c.usage, c.help));
  }
  return 0;
}

const Command* s_Find(std::string_view word) {
  for (const Command& c : kCommands)
    if (word == c.name) return &c;
  return nullptr;
}

bool s_IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void OwnerTrust_Factory_Initialize(void) { s_WipedThisBoot = 0; }

uint8_t OwnerTrust_Factory_WipedThisBoot(void) { return s_WipedThisBoot; }

int OwnerTrust_Factory_Execute(const char* line, char* reply, size_t capacity) {
  const Reply r{reply, capacity};
  if (reply != nullptr && capacity > 0) reply[0] = 0;
  if (line == nullptr) return s_Err(r, FACTORY_ERR_INPUT);
  size_t n = strnlen(line, OWNERTRUST_FACTORY_MAX_LINE + 1);
  if (n > OWNERTRUST_FACTORY_MAX_LINE) return s_Err(r, FACTORY_ERR_INPUT);
  // The copy may hold a verifier in Base64: wiped before returning.
  char copy[OWNERTRUST_FACTORY_MAX_LINE + 1];
  memcpy(copy, line, n);
  copy[n] = 0;
  while (n > 0 && (s_IsBlank(copy[n - 1]) || copy[n - 1] == '\n' || copy[n - 1] == '\r')) copy[--n] = 0;
  size_t start = 0;
  while (start < n && s_IsBlank(copy[start])) start++;
  std::string_view text(copy + start, n - start);
  int rc;
  if (text.empty()) {
    rc = s_Err(r, FACTORY_ERR_INPUT);
  } else {
    size_t end = 0;
    while (end < text.size() && !s_IsBlank(text[end])) end++;
    std::string_view argument = text.substr(end);
    while (!argument.empty() && s_IsBlank(argument.front())) argument.remove_prefix(1);
    const Command* command = s_Find(text.substr(0, end));
    if (command == nullptr) rc = s_Err(r, FACTORY_ERR_UNKNOWN);
    else if (command->needsArgument && argument.empty()) rc = s_Err(r, FACTORY_ERR_INPUT);
    else rc = command->run(r, argument);
  }
  Memory_SetZero(copy, sizeof copy);
  return rc;
}
