// ovex-enroll: an owner's app for enrolment by setup code. It connects to a
// router, joins the temporary network that the setup code names (the version-5
// uuid of the canonical code under the shared namespace), runs SPAKE2+ as the
// prover ("OtParams", "OtPake1", "OtPake3") against the device that answers
// there, then sends the sealed requests its command line names, in their order:
//   --claim            "OtClaim" with the owner key record (--record FILE, or one
//                      made from --id, --key and --mail, unsigned)
//   --add FILE         "OtOwnerAdd" with the owner key record in FILE
//   --remove UUID      "OtOwnerRemove"
//   --info             "OtInfo"
//   --attest           "OtAttestReq"
//   --proof            "OtOwnerProof" for --id, signed with --key
//   --set-network UUID "OtSetNetwork"
//   --wifi SSID KEY    "OtWifiConnect"
//   --send NAME HEX    any sealed request NAME with the payload HEX
// Each answer is printed as one JSON line {"message": name, ...}, the
// unprompted "OtAttest" after "OtStatus" 0 among them. With --confirm-anyway a
// confirmation is sent even when the device's does not match (a wrong code),
// so that the device answers "OtStatus" 1.
// --network names the network to use instead of the code's (a wrong code tried
// on the device's temporary network).
// Defaults come from the run folder of scripts/run (--run DIR): the port of
// the local cloud from cloud/cloud.log.
// Exit status: 0 success; 1 failure or time-out; 2 bad arguments; 3 an answer
// with a status other than 0.
#include <signal.h>

#include <jansson.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "CloudKeys.h"
#include "CloudPeer.h"
#include "CloudTool.h"
#include "JSON/JSON.h"
#include "MatterCrypto.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_EnrollLabels.h"
#include "OwnerTrust/OwnerTrust_EnrollSession.h"
#include "OwnerTrust/OwnerTrust_Passcode.h"
#include "Spake2p.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/ComID.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComKey.h"
#include "wCom/Encryption/ComPublicKey.h"

namespace {

constexpr int kOverhead = 24;    // counter and tag of the sealed form
constexpr size_t kBodyMax = 4097;  // version byte and the largest MTU

struct Step {
  std::string name;           // the sealed request
  std::vector<uint8_t> payload;
  int kind;                   // 0 as given, 1 claim, 2 proof
};

struct EnrollOptions {
  const char* host = "127.0.0.1";
  uint16_t port = 0;
  const char* run = nullptr;
  const char* code = nullptr;
  const char* to = nullptr;
  const char* network = nullptr;
  const char* id = nullptr;
  const char* key = nullptr;
  const char* mail = nullptr;
  const char* record = nullptr;
  uint64_t timeout = 10000;
  bool confirmAnyway = false;
  std::vector<Step> steps;
};

struct Answer {
  std::string name;
  std::vector<uint8_t> payload;  // after the version byte
  ComValue src;
};

struct Enroll {
  EnrollOptions o;
  CloudPeer peer;
  ComValue network;
  ComValue ownId;
  ComValue target;  // NONE until the first answer
  wComDevice* device = nullptr;
  ComKey* key = nullptr;
  std::deque<Answer> inbox;
  // the sealed channel, from the app's side
  uint8_t keys[32];  // 0-15 the device's inbound key (we seal), 16-31 its outbound key (we open)
  uint64_t outCounter = 0;
  uint64_t inNext = 0;
  int result = 0;
};

void s_Usage(void) {
  fprintf(stderr,
          "usage: ovex-enroll --code CODE [--port N] [--host H] [--network UUID] [--to UUID] [--timeout MS]\n"
          "                   [--run DIR] [--id UUID --key FILE] [--mail MAIL] [--record FILE] [--confirm-anyway]\n"
          "                   [--claim] [--add FILE] [--remove UUID] [--info] [--attest] [--proof]\n"
          "                   [--set-network UUID] [--wifi SSID KEY] [--send NAME HEX] ...\n"
          "  the requests go in the order given, over the sealed channel of the setup code\n"
          "  --network UUID the network to reach the device on (default: the one the code names)\n"
          "  --record FILE  the owner key record for --claim (default: made from --id, --key, --mail)\n"
          "  --run DIR      the folder of scripts/run (default %s): the local cloud's port\n",
          CloudTool_DefaultRun());
}


int s_Unhex(const char* text, std::vector<uint8_t>* out) {
  size_t n = strlen(text);
  if (n % 2) return -1;
  out->clear();
  for (size_t i = 0; i < n; i += 2) {
    char two[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    unsigned long v = strtoul(two, &end, 16);
    if (*end || !isxdigit((unsigned char)two[0]) || !isxdigit((unsigned char)two[1])) return -1;
    out->push_back((uint8_t)v);
  }
  return 0;
}

int s_Uuid16(const char* text, std::vector<uint8_t>* out) {
  uuid u;
  if (!text || uuid_Parse(&u, text) != 0) return -1;
  out->assign(u.bytes, u.bytes + 16);
  return 0;
}

int s_ReadFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  uint8_t chunk[4096];
  out->clear();
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    out->insert(out->end(), chunk, chunk + n);
    if (out->size() > 64 * 1024) break;
  }
  bool bad = ferror(f) != 0 || out->size() > 64 * 1024;
  fclose(f);
  return bad ? -1 : 0;
}

int s_ParseOptions(int argc, char** argv, EnrollOptions* o) {
  o->run = CloudTool_DefaultRun();
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    auto value = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : nullptr; };
    if (strcmp(a, "--confirm-anyway") == 0) o->confirmAnyway = true;
    else if (strcmp(a, "--claim") == 0) o->steps.push_back({"OtClaim", {}, 1});
    else if (strcmp(a, "--info") == 0) o->steps.push_back({"OtInfo", {}, 0});
    else if (strcmp(a, "--attest") == 0) o->steps.push_back({"OtAttestReq", {}, 0});
    else if (strcmp(a, "--proof") == 0) o->steps.push_back({"OtOwnerProof", {}, 2});
    else if (!value(1)) return 2;
    else if (strcmp(a, "--wifi") == 0) {
      const char* ssid = value(1);
      const char* key = value(2);
      if (!key || strlen(ssid) > 255 || strlen(key) > 255) return 2;
      Step s = {"OtWifiConnect", {}, 0};
      s.payload.push_back((uint8_t)strlen(ssid));
      s.payload.insert(s.payload.end(), ssid, ssid + strlen(ssid));
      s.payload.push_back((uint8_t)strlen(key));
      s.payload.insert(s.payload.end(), key, key + strlen(key));
      o->steps.push_back(s);
      i += 2;
    } else if (strcmp(a, "--send") == 0) {
      Step s = {value(1), {}, 0};
      if (!value(2) || s.name.empty() || s.name.size() > 15 || s_Unhex(value(2), &s.payload) != 0) return 2;
      o->steps.push_back(s);
      i += 2;
    } else {
      const char* v = argv[++i];
      if (strcmp(a, "--port") == 0 || strcmp(a, "--timeout") == 0) {
        char* end = nullptr;
        unsigned long n = strtoul(v, &end, 10);
        if (!*v || *end) return 2;
        if (a[2] == 'p') {
          if (n == 0 || n > 65535) return 2;
          o->port = (uint16_t)n;
        } else {
          o->timeout = n;
        }
      } else if (strcmp(a, "--add") == 0) {
        Step s = {"OtOwnerAdd", {}, 0};
        if (s_ReadFile(v, &s.payload) != 0) {
          fprintf(stderr, "ovex-enroll: %s cannot be read\n", v);
          return 2;
        }
        o->steps.push_back(s);
      } else if (strcmp(a, "--remove") == 0 || strcmp(a, "--set-network") == 0) {
        Step s = {a[2] == 'r' ? "OtOwnerRemove" : "OtSetNetwork", {}, 0};
        if (s_Uuid16(v, &s.payload) != 0) return 2;
        o->steps.push_back(s);
      } else if (strcmp(a, "--host") == 0) o->host = v;
      else if (strcmp(a, "--run") == 0) o->run = v;
      else if (strcmp(a, "--code") == 0) o->code = v;
      else if (strcmp(a, "--to") == 0) o->to = v;
      else if (strcmp(a, "--network") == 0) o->network = v;
      else if (strcmp(a, "--id") == 0) o->id = v;
      else if (strcmp(a, "--key") == 0) o->key = v;
      else if (strcmp(a, "--mail") == 0) o->mail = v;
      else if (strcmp(a, "--record") == 0) o->record = v;
      else return 2;
    }
  }
  if (!o->code) return 2;
  if (o->port == 0) o->port = CloudPeer_RunFolderPort(o->run);
  if (o->port == 0) {
    fprintf(stderr, "ovex-enroll: no --port, and no local cloud in the run folder \"%s\"\n", o->run ? o->run : "");
    return 2;
  }
  for (const Step& s : o->steps) {
    if ((s.kind == 1 && !o->record && !(o->id && o->key)) || (s.kind == 2 && !(o->id && o->key))) {
      fprintf(stderr, "ovex-enroll: %s needs --id and --key%s\n", s.name.c_str(), s.kind == 1 ? " (or --record)" : "");
      return 2;
    }
  }
  return 0;
}

// Prints the record (taken) as one line.
void s_Print(json_t* record) {
  CloudTool_PrintLine(stdout, record);
  json_decref(record);
}

// What the device sends us: every message of the enrolment session, kept in order.
int s_Received(void* user, ComMessage* m, uint64_t) {
  Enroll* e = static_cast<Enroll*>(user);
  if (m->method.type != ComValue_Type_STRING || m->src.type != ComValue_Type_UUID) return 0;
  if (e->target.type != ComValue_Type_NONE && ComValue_Compare(&m->src, &e->target) != 0) return 1;  // another device
  const uint8_t* p = Buffer_GetReadPtr(&m->body);
  size_t n = p ? m->body.unread : 0;
  if (n == 0 || p[0] != 1 || n > kBodyMax || e->inbox.size() >= 16) return 1;
  Answer a;
  const char* method = reinterpret_cast<const char*>(m->method.value);
  a.name.assign(method, strnlen(method, 16));
  a.payload.assign(p + 1, p + n);
  a.src = m->src;
  e->inbox.push_back(a);
  return 1;
}

// Runs the link until an answer arrives: 0 and *out; -1 time-out.
int s_Next(Enroll* e, Answer* out, uint64_t timeout) {
  uint64_t end = SystemMonotonicMS(nullptr) + timeout;
  for (;;) {
    if (!e->inbox.empty()) {
      *out = e->inbox.front();
      e->inbox.pop_front();
      return 0;
    }
    uint64_t now = SystemMonotonicMS(nullptr);
    if (now >= end) return -1;
    CloudPeer_Work(&e->peer, now);
    Portability_SleepUs(2000);
  }
}

int s_Send(Enroll* e, const char* name, const uint8_t* payload, size_t n) {
  ComMessage* m = nullptr;
  if (wComDevice_CreateMessage(e->device, ComMessage_Type_UnAck, -1, &m) != 0) return -1;
  ComMessage_SetMethodString(m, name);
  m->dst = e->target;
  ComValue_Parse("STRING(OwnerTrust)", &m->function);
  ComValue_Parse("UI8(0)", &m->channel);
  Buffer_AddUInt8(&m->body, 1);
  if (n) Buffer_AddBuffer(&m->body, payload, (uint32_t)n);
  if (wComDevice_SendMessage(e->device, m, 4000, 1) != 0) {
    wComDevice_DestroyMessage(e->device, m);
    return -1;
  }
  return 0;
}

void s_Nonce(uint8_t direction, uint64_t counter, uint8_t nonce[13]) {
  nonce[0] = direction;
  for (int i = 0; i < 8; i++) nonce[1 + i] = (uint8_t)(counter >> (56 - 8 * i));
  memset(nonce + 9, 0, 4);
}

int s_SendSealed(Enroll* e, const std::string& name, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> sealed(8 + plain.size() + 16);
  uint8_t nonce[13];
  s_Nonce(1, e->outCounter, nonce);
  memcpy(sealed.data(), nonce + 1, 8);
  int rc = MatterCrypto_AES128CCM_Encrypt(e->keys, nonce, 13, reinterpret_cast<const uint8_t*>(name.data()),
                                          name.size(), plain.data(), plain.size(), sealed.data() + 8,
                                          sealed.data() + 8 + plain.size(), 16);
  e->outCounter++;
  if (rc != 0) return -1;
  return s_Send(e, name.c_str(), sealed.data(), sealed.size());
}

// Opens a sealed answer in place: 0; -1 short, replayed or not authentic.
int s_Open(Enroll* e, Answer* a) {
  if (a->payload.size() < (size_t)kOverhead) return -1;
  uint64_t counter = 0;
  for (int i = 0; i < 8; i++) counter = (counter << 8) | a->payload[i];
  if (counter < e->inNext) return -1;
  size_t n = a->payload.size() - kOverhead;
  uint8_t nonce[13];
  s_Nonce(2, counter, nonce);
  std::vector<uint8_t> plain(n);
  if (MatterCrypto_AES128CCM_Decrypt(e->keys + 16, nonce, 13, reinterpret_cast<const uint8_t*>(a->name.data()),
                                     a->name.size(), a->payload.data() + 8, n, a->payload.data() + 8 + n, 16,
                                     plain.data()) != 0)
    return -1;
  e->inNext = counter + 1;
  a->payload = plain;
  return 0;
}

std::string s_UuidText(const uint8_t* bytes) {
  uuid u;
  uuid_Set(&u, bytes);
  return u.text;
}

// A status answer: its code noted for the exit status.
json_t* s_Status(Enroll* e, const Answer& a, size_t expected) {
  json_t* r = json_pack("{s:s}", "message", a.name.c_str());
  if (a.payload.size() != expected) {
    json_object_set_new(r, "error", json_string("malformed"));
    e->result = 1;
    return r;
  }
  json_object_set_new(r, "status", json_integer(a.payload[0]));
  if (a.payload[0] != 0 && e->result == 0) e->result = 3;
  return r;
}

json_t* s_Info(Enroll* e, const Answer& a) {
  const std::vector<uint8_t>& p = a.payload;
  json_t* r = json_pack("{s:s}", "message", a.name.c_str());
  size_t at = 33;
  bool ok = p.size() >= at + 1 && p.size() >= at + 1 + p[at] + 1;
  if (ok) {
    json_object_set_new(r, "device", json_string(s_UuidText(p.data()).c_str()));
    json_object_set_new(r, "network", json_string(s_UuidText(p.data() + 16).c_str()));
    json_object_set_new(r, "state", json_integer(p[32]));
    json_object_set_new(r, "name", json_stringn(reinterpret_cast<const char*>(p.data() + at + 1), p[at]));
    at += 1 + p[at];
    int count = p[at++];
    json_t* owners = json_array();
    for (int i = 0; ok && i < count; i++) {
      if (p.size() < at + 19 || p.size() < at + 19 + p[at + 18]) {
        ok = false;
        break;
      }
      json_array_append_new(owners, json_pack("{s:s, s:i, s:i, s:s%}", "id", s_UuidText(p.data() + at).c_str(),
                                              "keyType", p[at + 16], "status", p[at + 17], "mail",
                                              reinterpret_cast<const char*>(p.data() + at + 19), (size_t)p[at + 18]));
      at += 19 + p[at + 18];
    }
    json_object_set_new(r, "owners", owners);
    if (ok && at < p.size()) json_object_set_new(r, "capabilities", json_integer(p[at++]));
    ok = ok && at == p.size();
  }
  if (!ok) {
    json_object_set_new(r, "error", json_string("malformed"));
    e->result = 1;
  }
  return r;
}

json_t* s_Attest(Enroll* e, const Answer& a) {
  const std::vector<uint8_t>& p = a.payload;
  json_t* r = json_pack("{s:s}", "message", a.name.c_str());
  size_t length = p.size() >= 2 ? (size_t)((p[0] << 8) | p[1]) : 0;
  if (p.size() < 4 || p.size() != length + 4) {
    json_object_set_new(r, "error", json_string("malformed"));
    e->result = 1;
    return r;
  }
  json_object_set_new(r, "certLength", json_integer((json_int_t)length));
  if (length) json_object_set_new(r, "cert", json_string(CloudTool_Hex(p.data() + 2, length).c_str()));
  return r;
}

// One JSON line for an opened (or plain) answer.
void s_Report(Enroll* e, const Answer& a) {
  json_t* r;
  if (a.name == "OtClaimAck" || a.name == "OtOwnerAck") {
    r = s_Status(e, a, 17);
    if (a.payload.size() == 17) json_object_set_new(r, "owner", json_string(s_UuidText(a.payload.data() + 1).c_str()));
  } else if (a.name == "OtOwnerProofAck" || a.name == "OtSetNetworkAck" || a.name == "OtWifiAck" ||
             a.name == "OtStatus") {
    r = s_Status(e, a, 1);
  } else if (a.name == "OtInfoRsp") {
    r = s_Info(e, a);
  } else if (a.name == "OtAttest") {
    r = s_Attest(e, a);
  } else {
    std::string payload = CloudTool_Hex(a.payload.data(), a.payload.size());
    r = json_pack("{s:s, s:s}", "message", a.name.c_str(), "payload", payload.c_str());
  }
  s_Print(r);
}

void s_Error(Enroll* e, const char* text) {
  s_Print(json_pack("{s:s}", "error", text));
  e->result = 1;
}

// "OtParams" to "OtPake3": 0 the channel is secure; else the exit status.
int s_Pake(Enroll* e, const char* code) {
  Answer a;
  if (s_Send(e, "OtParams", nullptr, 0) != 0 || s_Next(e, &a, e->o.timeout) != 0) {
    s_Error(e, "no answer to OtParams");
    return 1;
  }
  e->target = a.src;  // the device that answered
  if (a.name == "OtStatus") {
    s_Report(e, a);
    return e->result ? e->result : 1;
  }
  const std::vector<uint8_t>& p = a.payload;
  if (a.name != "OtParamsRsp" || p.empty() || p[0] < 16 || p[0] > 32 || p.size() != 1u + p[0] + 4) {
    s_Error(e, "malformed OtParamsRsp");
    return 1;
  }
  size_t saltLength = p[0];
  const uint8_t* salt = p.data() + 1;
  uint32_t iterations = ((uint32_t)p[1 + saltLength] << 24) | ((uint32_t)p[2 + saltLength] << 16) |
                        ((uint32_t)p[3 + saltLength] << 8) | p[4 + saltLength];
  s_Print(json_pack("{s:s, s:s, s:i, s:I}", "message", a.name.c_str(), "device", ComValue_ToString_ex(&a.src),
                    "saltLength", (int)saltLength, "iterations", (json_int_t)iterations));
  // The context binds the device's short id, from the source of its answer.
  ComID id;
  uint8_t context[32], w0[32], w1[32], X[65], cA[32];
  Spake2pProverState prover;
  if (ComID_FromComValue(&id, &a.src) != 0 ||
      OwnerTrust_Passcode_ContextHashFor(ComID_ToShortString(&id), salt, saltLength, iterations, context) != 0 ||
      OwnerTrust_Passcode_DeriveW0W1(code, salt, saltLength, iterations, w0, w1) != 0 ||
      Spake2p_Prover_Begin(&prover, context, w0, w1) != 0 || Spake2p_Prover_MakeShare(&prover, nullptr, X) != 0) {
    Memory_SetZero(w0, sizeof w0);
    Memory_SetZero(w1, sizeof w1);
    Memory_SetZero(&prover, sizeof prover);
    s_Error(e, "the prover could not start (iterations below 10000 or a bad salt)");
    return 1;
  }
  Memory_SetZero(w0, sizeof w0);
  Memory_SetZero(w1, sizeof w1);
  int rc = 1;
  if (s_Send(e, "OtPake1", X, sizeof X) != 0 || s_Next(e, &a, e->o.timeout) != 0) {
    s_Error(e, "no answer to OtPake1");
  } else if (a.name != "OtPake2" || a.payload.size() != 97) {
    s_Report(e, a);
    s_Error(e, "no OtPake2");
  } else {
    int confirmed = Spake2p_Prover_Process(&prover, a.payload.data(), a.payload.data() + 65, cA);
    s_Print(json_pack("{s:s, s:b}", "message", a.name.c_str(), "confirmed", confirmed == 0));
    if (confirmed != 0 && e->o.confirmAnyway) MatterCrypto_RandomBytes(cA, sizeof cA);
    if (confirmed != 0 && !e->o.confirmAnyway) {
      s_Error(e, "the device's confirmation does not match: a wrong setup code");
    } else if (s_Send(e, "OtPake3", cA, sizeof cA) != 0 || s_Next(e, &a, e->o.timeout) != 0) {
      s_Error(e, "no answer to OtPake3");
    } else {
      s_Report(e, a);
      if (a.name != "OtStatus" || e->result != 0) {
        rc = e->result ? e->result : 1;
      } else if (confirmed != 0 || OwnerTrust_Passcode_SessionKeyFrom(prover.Ke, context, e->keys) != 0) {
        s_Error(e, "no session keys");
      } else {
        rc = 0;
      }
    }
  }
  Memory_SetZero(cA, sizeof cA);
  Memory_SetZero(&prover, sizeof prover);
  Memory_SetZero(context, sizeof context);
  return rc;
}

// The 98-byte owner proof for our id, signed with our key.
int s_ProofPayload(Enroll* e, std::vector<uint8_t>* out) {
  uint8_t text[98];
  uuid owner;
  ComID device;
  if (uuid_Parse(&owner, e->o.id) != 0 || ComID_FromComValue(&device, &e->target) != 0) return -1;
  memcpy(text, OWNERTRUST_OWNER_PROOF_LABEL, OWNERTRUST_OWNER_PROOF_LABEL_LENGTH);
  ComID_Pack(&device, text + 34);
  memcpy(text + 50, owner.bytes, 16);
  if (MatterCrypto_HMAC_SHA256(e->keys, 32, reinterpret_cast<const uint8_t*>(OWNERTRUST_OWNER_PROOF_LABEL),
                               OWNERTRUST_OWNER_PROOF_LABEL_LENGTH, text + 66) != 0)
    return -1;
  uint8_t signature[512];
  size_t size = sizeof signature;
  int rc = ComKey_CreateSignature(e->key, text, sizeof text, signature, &size);
  Memory_SetZero(text, sizeof text);
  if (rc != 0 || (size != 128 && size != 256)) return -1;
  out->assign(owner.bytes, owner.bytes + 16);
  out->push_back((uint8_t)(size >> 8));
  out->push_back((uint8_t)size);
  out->insert(out->end(), signature, signature + size);
  return 0;
}

// The owner key record for "OtClaim": --record, or made from --id, --key and --mail.
int s_ClaimPayload(Enroll* e, std::vector<uint8_t>* out) {
  if (e->o.record) return s_ReadFile(e->o.record, out);
  uuid id;
  if (uuid_Parse(&id, e->o.id) != 0) return -1;
  ComPublicKey cert;
  if (CloudKeys_MakeCert(e->key, id.bytes, ComKey_KeyType_Owner, &cert) != 0) return -1;
  uint8_t bytes[2048];
  size_t size = sizeof bytes;
  int length = -1;
  if (!e->o.mail || ComPublicKey_SetMail(&cert, e->o.mail) == 0) length = ComPublicKey_ToBytes(&cert, bytes, &size);
  ComPublicKey_Dispose(&cert);
  if (length <= 0) return -1;
  out->assign(bytes, bytes + length);
  return 0;
}

const char* s_AnswerTo(const std::string& name) {
  static const char* const pairs[][2] = {
      {"OtClaim", "OtClaimAck"},         {"OtOwnerAdd", "OtOwnerAck"},           {"OtOwnerRemove", "OtOwnerAck"},
      {"OtInfo", "OtInfoRsp"},           {"OtAttestReq", "OtAttest"},            {"OtOwnerProof", "OtOwnerProofAck"},
      {"OtSetNetwork", "OtSetNetworkAck"}, {"OtWifiConnect", "OtWifiAck"}};
  for (const auto& p : pairs)
    if (name == p[0]) return p[1];
  return nullptr;
}

int s_Steps(Enroll* e) {
  Answer a;
  // The device's first sealed message: the unprompted "OtAttest" (counter 0).
  if (s_Next(e, &a, 3000) == 0) {
    if (s_Open(e, &a) != 0) {
      s_Error(e, "an answer does not open");
      return 1;
    }
    s_Report(e, a);
  }
  for (Step& s : e->o.steps) {
    if (s.kind == 1 && s_ClaimPayload(e, &s.payload) != 0) {
      s_Error(e, "the owner key record could not be read or made");
      return 1;
    }
    if (s.kind == 2 && s_ProofPayload(e, &s.payload) != 0) {
      s_Error(e, "the owner proof could not be signed");
      return 1;
    }
    if (s_SendSealed(e, s.name, s.payload) != 0) {
      s_Error(e, "a request could not be sent");
      return 1;
    }
    const char* expected = s_AnswerTo(s.name);
    for (;;) {
      if (s_Next(e, &a, e->o.timeout) != 0) {
        s_Print(json_pack("{s:s, s:s}", "error", "no answer", "request", s.name.c_str()));
        return 1;
      }
      if (s_Open(e, &a) != 0) {
        s_Error(e, "an answer does not open");
        return 1;
      }
      s_Report(e, a);
      if (!expected || a.name == expected) break;
    }
  }
  return e->result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    s_Usage();
    return 0;
  }
  static Enroll s_Enroll;
  Enroll* e = &s_Enroll;
  if (s_ParseOptions(argc, argv, &e->o) != 0) {
    s_Usage();
    return 2;
  }
  char code[17];
  uuid network;
  if (OwnerTrust_Passcode_Normalize(e->o.code, code) != 0 ||
      OwnerTrust_EnrollSession_NetworkIdFromCode(code, &network) != 0) {
    fprintf(stderr, "ovex-enroll: --code takes the 16-character setup code\n");
    return 2;
  }
  CloudTool_LogToStderr(OLOG_LEVEL_WRN);
  JSON_InitializeAllocator();
  signal(SIGPIPE, SIG_IGN);
  ComValue_Clear(&e->target);
  if ((e->o.to && CloudPeer_ParseUuid(e->o.to, &e->target) != 0) ||
      (e->o.network && uuid_Parse(&network, e->o.network) != 0)) {
    fprintf(stderr, "ovex-enroll: --network and --to take uuids\n");
    return 2;
  }
  if (e->o.key) {
    uuid given;
    if (uuid_Parse(&given, e->o.id) != 0) {
      fprintf(stderr, "ovex-enroll: --id takes a uuid\n");
      return 2;
    }
    if (CloudKeys_LoadPrivate(e->o.key, &e->key) != 0) {
      fprintf(stderr, "ovex-enroll: %s is not a DER RSA private key\n", e->o.key);
      return 1;
    }
  }
  uuid own;
  uuid_Generate(&own);  // the app's own address on the temporary network
  ComValue_SetUUID(&e->ownId, own.bytes);
  ComValue_SetUUID(&e->network, network.bytes);
  if (MatterCrypto_Initialize() != 0 || CloudPeer_Initialize(&e->peer, e->o.host, e->o.port) != 0 ||
      wComTransport_CreateDevice(&e->peer.transport, &e->ownId, &e->network, &e->device) != 0) {
    fprintf(stderr, "ovex-enroll: the client stack could not be set up\n");
    return 1;
  }
  e->device->serviceAnswers = 0;
  e->device->hooks.upper = e;
  e->device->hooks.MessageReceived = s_Received;
  // Wait for the link, so that the first "OtParams" is not lost.
  uint64_t end = SystemMonotonicMS(nullptr) + e->o.timeout;
  while (!CloudPeer_IsUp(&e->peer) && SystemMonotonicMS(nullptr) < end) {
    CloudPeer_Work(&e->peer, SystemMonotonicMS(nullptr));
    Portability_SleepUs(2000);
  }
  int rc = 1;
  if (!CloudPeer_IsUp(&e->peer)) fprintf(stderr, "ovex-enroll: no link to the router\n");
  else if ((rc = s_Pake(e, code)) == 0) rc = s_Steps(e);
  Memory_SetZero(code, sizeof code);
  Memory_SetZero(e->keys, sizeof e->keys);
  // Let the last messages leave.
  for (uint64_t until = SystemMonotonicMS(nullptr) + 200; SystemMonotonicMS(nullptr) < until;) {
    CloudPeer_Work(&e->peer, SystemMonotonicMS(nullptr));
    Portability_SleepUs(2000);
  }
  CloudPeer_Dispose(&e->peer);
  if (e->key) ComKey_DisposePtr(&e->key);
  MatterCrypto_Dispose();
  OLog_Shutdown();
  return rc;
}
