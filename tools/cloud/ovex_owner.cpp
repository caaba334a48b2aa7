// ovex-owner: an owner client of our own stack. It connects to a router, joins
// a network as its own device and runs one command against a target device:
//   discover  "Discover" (to the target, or to every device of the network
//             without --to, collected for 3 s); one JSON line per answer
//   pubkey    "PubKey"; the certificate's id must be the target's and it must be
//             signed by the master key (--unverified: reported only)
//   encrypt   "PubKey", then "Encrypt" (signed when --key is given) on the
//             session --function/--channel, then "EncryptRelease"
//   request   as encrypt, then the JSON request --request '{"method": ..., ...}'
//             through the encrypted session (on --request-channel, when given, a
//             channel of the target under the session's); the answer as one
//             JSON line; with
//             --listen MS the session stays open MS milliseconds after the
//             answer and every message that arrives on it (a stream's "line"
//             or "update") is printed as {"push": method, "body": JSON}
//   mcp       the assistant's end of the tool server: every JSON-RPC line on
//             standard input goes as an "mcp" request (--token, the manifest of
//             --manifest FILE) to the service "MCP" through an encrypted session;
//             after "manifestNeeded" it goes once more with the manifest; the
//             "rpc" reply is written as one line (nothing for {}); a refusal
//             becomes a JSON-RPC error carrying its reason
//   manifest  a tool-server manifest signed with the owner key (--id, --key) for
//             the network (--network, or the run folder's) with one token per
//             scope of --scopes (default "3,1"); prints {"manifestId", "version",
//             "tokens": [{"token", "scope"}], "manifest"}; --out FILE writes the
//             manifest alone. Needs no router.
//   replay    "NewSession" on "STRING(Replay)" (the default channel here) through
//             the encrypted session, then on the playback session it names
//             (plain, channel the session id): "load" of --series, "SetFrame"
//             from --from to --until (ms), a "Heartbeat" every 5 s; prints
//             {"load": code, ...}, {"setFrame": code}, {"frame": hex body} per
//             "Frame" and {"endFrame": true}, which ends it
// With --key every request on the encrypted session is signed with that key
// (signature first, then the session's AES), so the target names its signer.
// Defaults come from the run folder of scripts/run (--run DIR, the source tree's
// run/ unless given): the port from cloud/cloud.log, the network and the target
// (not for discover) from data/config.json. Without it: the central network,
// and --port and --to must be given.
// Exit status: 0 success; 1 failure or time-out; 2 bad arguments; 3 the request
// was answered with a code other than 0.
#include <limits.h>
#include <signal.h>

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <poll.h>
#include <unistd.h>

#include <vector>

#include "CloudKeys.h"
#include "CloudTool.h"
#include "Mcp/McpManifest.h"
#include "Mcp/McpService.h"
#include "Replay/ReplaySession.h"
#include "wCom/Encryption/Tyv_AESEncryption.h"
#include "CloudPeer.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Linux/SystemRoot.h"
#include "WAllocator.h"
#include "OLog/OLog.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComSession.h"
#include "base64.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "wCom/Encryption/sha256.h"

namespace {

struct OwnerOptions {
  const char* command;
  const char* host;
  uint16_t port;
  const char* network;
  const char* to;
  const char* id;
  const char* key;
  const char* function;
  const char* channel;
  const char* requestChannel;  // NULL: the session's channel
  const char* request;
  const char* run;
  const char* token;        // mcp
  const char* manifest;     // mcp: the manifest file
  const char* manifestId;   // manifest
  const char* scopes;       // manifest
  const char* site;         // manifest
  const char* out;          // manifest
  uint64_t version;         // manifest; mcp: the version claimed (default: the file's)
  uint64_t expires;         // manifest
  uint64_t timeout;
  uint64_t listen;
  const char* series;  // replay
  uint64_t from;       // replay
  uint64_t until;      // replay
  uint8_t unverified;
  uint8_t upload;
  uint8_t timeoutGiven;
};

struct Owner {
  OwnerOptions o;
  CloudPeer peer;
  ComValue network;
  ComValue target;  // NONE: every device (discover only)
  ComValue ownId;
  wComDevice* device;
  wComSession* session;
  ComKey* key;
  ComPublicKey ownCert;
  ComPublicKey* targetCert;
  // results of the callbacks
  int answers;
  int answered;
  int done;
  int result;
  int encryption;  // 0 waiting, 1 encrypted, -1 declined
  json_t* answer;  // mcp and request: the last answer
  wComSession* playback;  // replay
};

// Where records go: standard output, except for mcp, whose standard output is
// the JSON-RPC stream.
FILE* s_Out = stdout;

void s_Usage(void) {
  fprintf(stderr,
          "usage: ovex-owner discover|pubkey|encrypt|request|mcp|replay|manifest [--port N] [--host H] [--network UUID]\n"
          "                  [--to UUID] [--id UUID --key FILE] [--upload] [--function VALUE] [--channel VALUE]\n"
          "                  [--listen MS] [--request JSON] [--request-channel VALUE] [--timeout MS] [--unverified]\n"
          "                  [--run DIR]\n"
          "  mcp:      --token TOKEN --manifest FILE [--version N]\n"
          "  replay:   --series UUID --from MS --until MS\n"
          "  manifest: --id UUID --key FILE [--manifest-id UUID] [--version N] [--scopes 3,1] [--expires S]\n"
          "            [--site NAME] [--out FILE]\n"
          "  --run DIR   the folder of scripts/run (default %s): the port, network and target\n"
          "              of the device it started, unless given\n"
          "  --function  default STRING(Core); --channel default NONE() (the core session)\n",
          CloudTool_DefaultRun());
}

int s_ParseOptions(int argc, char** argv, OwnerOptions* o) {
  memset(o, 0, sizeof(*o));
  o->host = "127.0.0.1";
  o->function = "STRING(Core)";
  o->channel = "NONE()";
  o->run = CloudTool_DefaultRun();
  o->timeout = 20000;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] != '-') {
      if (o->command) return 2;
      o->command = a;
      continue;
    }
    if (strcmp(a, "--unverified") == 0) {
      o->unverified = 1;
      continue;
    }
    if (strcmp(a, "--upload") == 0) {
      o->upload = 1;
      continue;
    }
    if (i + 1 >= argc) return 2;
    const char* v = argv[++i];
    if (strcmp(a, "--version") == 0 || strcmp(a, "--expires") == 0) {
      char* end = nullptr;
      unsigned long long n = strtoull(v, &end, 10);
      if (!*v || *end || (a[2] == 'v' && (n == 0 || n > UINT32_MAX))) return 2;
      if (a[2] == 'v') o->version = n;
      else o->expires = n;
    } else if (strcmp(a, "--port") == 0 || strcmp(a, "--timeout") == 0 || strcmp(a, "--listen") == 0) {
      char* end = nullptr;
      unsigned long n = strtoul(v, &end, 10);
      if (!*v || *end) return 2;
      if (a[2] == 'p') {
        if (n == 0 || n > 65535) return 2;
        o->port = (uint16_t)n;
      } else if (a[2] == 'l') {
        o->listen = n;
      } else {
        o->timeout = n;
        o->timeoutGiven = 1;
      }
    } else if (strcmp(a, "--from") == 0 || strcmp(a, "--until") == 0) {
      char* end = nullptr;
      unsigned long long n = strtoull(v, &end, 10);
      if (!*v || *end) return 2;
      if (a[2] == 'f') o->from = n;
      else o->until = n;
    } else if (strcmp(a, "--series") == 0) o->series = v;
    else if (strcmp(a, "--host") == 0) o->host = v;
    else if (strcmp(a, "--network") == 0) o->network = v;
    else if (strcmp(a, "--to") == 0) o->to = v;
    else if (strcmp(a, "--id") == 0) o->id = v;
    else if (strcmp(a, "--key") == 0) o->key = v;
    else if (strcmp(a, "--function") == 0) o->function = v;
    else if (strcmp(a, "--channel") == 0) o->channel = v;
    else if (strcmp(a, "--request-channel") == 0) o->requestChannel = v;
    else if (strcmp(a, "--request") == 0) o->request = v;
    else if (strcmp(a, "--run") == 0) o->run = v;
    else if (strcmp(a, "--token") == 0) o->token = v;
    else if (strcmp(a, "--manifest") == 0) o->manifest = v;
    else if (strcmp(a, "--manifest-id") == 0) o->manifestId = v;
    else if (strcmp(a, "--scopes") == 0) o->scopes = v;
    else if (strcmp(a, "--site") == 0) o->site = v;
    else if (strcmp(a, "--out") == 0) o->out = v;
    else return 2;
  }
  return o->command ? 0 : 2;
}

// The uuid text of a config.json member in typed-value form ("UUID(...)"), or "".
std::string s_ConfigUuid(json_t* config, const char* key) {
  const char* text = json_string_value(json_object_get(config, key));
  ComValue value;
  uuid u;
  if (!text) return "";
  if (uuid_Parse(&u, text) == 0) return u.text;
  if (ComValue_Parse(text, &value) <= 0 || ComValue_ToUUID(&value, &u) != 0) return "";
  return u.text;
}

// Fills what was not given from the run folder: the local cloud's port (the
// "port N" line of cloud/cloud.log), the device's network and id (data/config.json).
void s_RunDefaults(OwnerOptions* o) {
  static std::string network, to;
  if (!o->run || !*o->run) return;
  std::string run = o->run;
  if (o->port == 0) o->port = CloudPeer_RunFolderPort(o->run);
  json_t* config = json_load_file((run + "/data/config.json").c_str(), 0, nullptr);
  if (!config) return;
  if (!o->network) {
    network = s_ConfigUuid(config, "network");
    if (!network.empty()) o->network = network.c_str();
  }
  if (!o->to && strcmp(o->command, "discover") != 0 && strcmp(o->command, "manifest") != 0) {
    to = s_ConfigUuid(config, "id");
    if (!to.empty()) o->to = to.c_str();
  }
  json_decref(config);
}

// After the run defaults: 0, or 2 for a missing or contradicting argument.
int s_CheckOptions(OwnerOptions* o) {
  if (strcmp(o->command, "manifest") == 0) return o->network && o->id && o->key ? 0 : 2;
  if (!o->network) o->network = CLOUDCLIENT_CENTRAL_NETWORK;
  if (o->port == 0) {
    fprintf(stderr, "ovex-owner: no --port, and no local cloud in the run folder \"%s\"\n", o->run ? o->run : "");
    return 2;
  }
  bool known = strcmp(o->command, "discover") == 0 || strcmp(o->command, "pubkey") == 0 ||
               strcmp(o->command, "encrypt") == 0 || strcmp(o->command, "request") == 0 ||
               strcmp(o->command, "mcp") == 0 || strcmp(o->command, "replay") == 0;
  if (!known) return 2;
  if (strcmp(o->command, "replay") == 0) {
    if (!o->series || o->until < o->from) return 2;
    if (strcmp(o->channel, "NONE()") == 0) o->channel = "STRING(Replay)";
    o->request = "{\"method\":\"NewSession\"}";
  }
  if (strcmp(o->command, "discover") != 0 && !o->to) return 2;
  if (strcmp(o->command, "request") == 0 && !o->request) return 2;
  if (strcmp(o->command, "mcp") == 0 && (!o->token || !o->manifest)) return 2;
  if ((o->key != nullptr) != (o->id != nullptr)) return 2;
  return 0;
}

// A typed value's whole text form ("STRING(Core)", "UI8(0)"): 0, else -1.
int s_Value(const char* text, ComValue* out) {
  int n = ComValue_Parse(text, out);
  return n > 0 && (size_t)n == strlen(text) ? 0 : -1;
}

void s_Print(json_t* record) { CloudTool_PrintLine(s_Out, record); }

// Runs the stack until done is set or the time-out passes: 0 done; -1 time-out.
int s_Run(Owner* w, uint64_t timeout) {
  uint64_t end = SystemMonotonicMS(nullptr) + timeout;
  while (!w->done) {
    uint64_t now = SystemMonotonicMS(nullptr);
    if (now >= end) return -1;
    CloudPeer_Work(&w->peer, now);
    Portability_SleepUs(2000);
  }
  return 0;
}

// ---- discover ----

int s_DiscoverAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  (void)now;
  Owner* w = static_cast<Owner*>(user);
  if (event == ComMessage_Event_TIMEOUT || event == ComMessage_Event_REMOVED) {
    w->done = 1;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  Buffer* b = &reply->body;
  uint8_t version = 0;
  uint8_t reserved[16];
  char* name = nullptr;
  char* area = nullptr;
  if (Buffer_ReadUInt8(b, &version) != 0 || Buffer_ReadBuffer(b, reserved, 16) != 16 ||
      Buffer_ReadString(b, &name) != 0 || Buffer_ReadString(b, &area) != 0) {
    fprintf(stderr, "ovex-owner: malformed Discover answer from %s\n", ComValue_ToString_ex(&reply->src));
    return w->target.type == ComValue_Type_NONE ? 0 : 4;
  }
  json_t* sessions = json_array();
  while (b->unread >= 16) {
    uint8_t type[16];
    ComValue function, channel;
    Buffer_ReadBuffer(b, type, 16);
    if (Buffer_ReadComValue(b, &function) != 0 || Buffer_ReadComValue(b, &channel) != 0) break;
    uuid t;
    uuid_Set(&t, type);
    json_t* s = json_object();
    json_object_set_new(s, "type", json_string(t.text));
    json_object_set_new(s, "function", json_string(ComValue_ToString(&function)));
    json_object_set_new(s, "channel", json_string(ComValue_ToString(&channel)));
    json_array_append_new(sessions, s);
  }
  json_t* record = json_object();
  json_object_set_new(record, "from", json_string(ComValue_ToString_ex(&reply->src)));
  json_object_set_new(record, "version", json_integer(version));
  json_object_set_new(record, "name", json_string(name));
  json_object_set_new(record, "area", json_string(area));
  json_object_set_new(record, "sessions", sessions);
  s_Print(record);
  json_decref(record);
  w->answers++;
  if (w->target.type != ComValue_Type_NONE) {
    w->done = 1;
    return 4;  // ends the request
  }
  return 0;  // a request to every device keeps waiting for more answers
}

int s_Discover(Owner* w) {
  ComMessage* m = nullptr;
  if (wComDevice_CreateMessage(w->device, ComMessage_Type_ServiceRequest, -1, &m) != 0) return 1;
  ComMessage_SetMethodString(m, "Discover");
  m->dst = w->target;
  ComMessage_SetCallback(m, s_DiscoverAnswer, w);
  if (wComDevice_SendMessage(w->device, m, w->o.timeout, 0) != 0) {
    wComDevice_DestroyMessage(w->device, m);
    return 1;
  }
  // Every device of the network may answer: collect for 3 s unless told otherwise.
  uint64_t wait = w->target.type == ComValue_Type_NONE && !w->o.timeoutGiven ? 3000 : w->o.timeout + 1000;
  s_Run(w, wait);
  return w->answers > 0 ? 0 : 1;
}

// ---- pubkey ----

int s_PubKeyAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  (void)now;
  Owner* w = static_cast<Owner*>(user);
  if (event == ComMessage_Event_TIMEOUT || event == ComMessage_Event_REMOVED) {
    w->done = 1;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  w->done = 1;
  w->answered = 1;
  w->result = 1;
  const uint8_t* body = Buffer_GetReadPtr(&reply->body);
  size_t length = body ? reply->body.unread : 0;
  ComPublicKey* cert = nullptr;
  if (ComPublicKey_InitializePtr(nullptr, 0, &cert) != 0) cert = nullptr;
  int8_t code = 0;
  int parsed = Auth_Client_ParsePubKey(body, length, &code, cert);  // without a record: -1
  if (parsed < 0 && (length < 2 || body[0] != 1)) {
    if (cert) ComPublicKey_DisposePtr(&cert);
    fprintf(stderr, "ovex-owner: malformed PubKey answer\n");
    return 4;
  }
  json_t* record = json_object();
  json_object_set_new(record, "code", json_integer(code));
  if (code != 0) {
    ComPublicKey_DisposePtr(&cert);
  } else {
    if (parsed != 0 || !ComPublicKey_IsValid(cert)) {
      json_object_set_new(record, "error", json_string("the certificate record does not parse"));
      if (cert) ComPublicKey_DisposePtr(&cert);
    } else {
      uuid target;
      ComValue_ToUUID(&w->target, &target);
      bool idMatches = memcmp(cert->id.bytes, target.bytes, 16) == 0;
      bool master = CloudKeys_IsMasterSigned(cert) == 1;
      json_object_set_new(record, "id", json_string(cert->id.text));
      json_object_set_new(record, "keyType", json_integer(cert->keyType));
      json_object_set_new(record, "signed", json_boolean(cert->isSigned));
      json_object_set_new(record, "selfSigned", json_boolean(cert->isSelfSigned));
      json_object_set_new(record, "masterSigned", json_boolean(master));
      if (!idMatches) {
        json_object_set_new(record, "error", json_string("the certificate is not the target's"));
      } else if (!master && !w->o.unverified) {
        json_object_set_new(record, "error", json_string("the certificate is not signed by the master key"));
      } else {
        w->result = 0;
      }
      if (w->result == 0) w->targetCert = cert;
      else ComPublicKey_DisposePtr(&cert);
    }
  }
  s_Print(record);
  json_decref(record);
  return 4;
}

// Sent with the session's function and channel: a device answers it in the session they name.
int s_PubKey(Owner* w) {
  ComValue function, channel;
  if (s_Value(w->o.function, &function) != 0 || s_Value(w->o.channel, &channel) != 0) {
    fprintf(stderr, "ovex-owner: --function and --channel take typed values such as STRING(Core) or UI8(0)\n");
    return 2;
  }
  ComMessage* m = nullptr;
  if (wComDevice_CreateMessage(w->device, ComMessage_Type_ServiceRequest, 1, &m) != 0) return 1;
  ComMessage_SetMethodString(m, "PubKey");
  m->dst = w->target;
  m->function = function;
  m->channel = channel;
  Buffer_AddUInt8(&m->body, 1);
  ComMessage_SetCallback(m, s_PubKeyAnswer, w);
  w->done = 0;
  w->answered = 0;
  w->result = 1;
  if (wComDevice_SendMessage(w->device, m, 4000, 4) != 0) {
    wComDevice_DestroyMessage(w->device, m);
    return 1;
  }
  if (s_Run(w, w->o.timeout) != 0 || !w->answered) fprintf(stderr, "ovex-owner: no PubKey answer\n");
  return w->result;
}

// ---- encrypt and request ----

int s_SessionEvent(EventHooks* hooks, int event, EventHook* record, void* parameter) {
  (void)hooks;
  (void)parameter;
  Owner* w = static_cast<Owner*>(record->context);
  if (event == wComSessionEvent_Encrypted) w->encryption = 1;
  else if (event == wComSessionEvent_KeyExchangeDeclined) w->encryption = -1;
  else return 0;
  w->done = 1;
  return 0;
}

int s_Upload(Owner* w) {
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(w->session, nullptr, ComMessage_Type_Ack, "SetPublicKey", -1, &m) != 0) return 1;
  Buffer_AddUInt8(&m->body, 3);
  if (ComPublicKey_ToBuffer(&w->ownCert, &m->body, nullptr) != 0 ||
      wComSession_SendMessage(w->session, m, 4000, 4, nullptr, nullptr) != 0) {
    wComSession_DestroyMessage(w->session, m);
    return 1;
  }
  return 0;
}

int s_Encrypt(Owner* w) {
  ComValue function, channel;
  if (s_Value(w->o.function, &function) != 0 || s_Value(w->o.channel, &channel) != 0) {
    fprintf(stderr, "ovex-owner: --function and --channel take typed values such as STRING(Core) or UI8(0)\n");
    return 2;
  }
  if (s_PubKey(w) != 0) return 1;
  if (CloudKeys_AddKnownCert(w->targetCert) != 0) return 1;
  if (wComDevice_CreateSession(w->device, nullptr, &function, &channel, &w->target, &w->session) != 0) return 1;
  EventHooks_Hook(&w->session->hooks, w, s_SessionEvent);
  if (w->o.upload && s_Upload(w) != 0) {
    fprintf(stderr, "ovex-owner: the certificate upload could not be sent\n");
    return 1;
  }
  w->done = 0;
  if (wComSession_Encrypt(w->session) != 0) return 1;
  if (s_Run(w, w->o.timeout) != 0 || w->encryption != 1) {
    json_t* record = json_pack("{s:b,s:s}", "encrypted", 0, "error",
                               w->encryption == -1 ? "declined" : "no answer");
    s_Print(record);
    json_decref(record);
    return 1;
  }
  json_t* record = json_pack("{s:b,s:s}", "encrypted", 1, "child",
                             ComValue_ToString_ex(&w->session->negotiatedChild->function));
  s_Print(record);
  json_decref(record);
  return 0;
}

int s_RequestAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  (void)now;
  Owner* w = static_cast<Owner*>(user);
  if (event == ComMessage_Event_DECRYPTION_ERROR) {
    fprintf(stderr, "ovex-owner: the answer could not be decrypted\n");
    w->done = 1;
    w->result = 1;
    return 4;
  }
  if (event == ComMessage_Event_TIMEOUT || event == ComMessage_Event_REMOVED) {
    w->done = 1;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  w->done = 1;
  w->answered = 1;
  json_t* answer = ComMessage_ReadJSON(reply);
  if (!answer) {
    fprintf(stderr, "ovex-owner: the answer is not JSON\n");
    w->result = 1;
    return 4;
  }
  s_Print(answer);
  json_t* code = json_object_get(answer, "code");
  w->result = json_is_integer(code) && json_integer_value(code) == 0 ? 0 : 3;
  json_decref(w->answer);
  w->answer = answer;
  return 4;
}

// Sends of a request at most this far apart, whatever its time-out: a step of a
// segmented transfer goes again with the request's resend period, and the
// device gives up a transfer that is silent for 22 s (an answer it could not
// send within its second is lost, e.g. on a slow or emulated device).
constexpr uint64_t s_ResendMs = 5000;
uint32_t s_Retries(uint64_t timeout) {
  uint64_t n = (timeout + s_ResendMs - 1) / s_ResendMs;
  return n < 2 ? 2 : n > 64 ? 64 : (uint32_t)n;
}

// Sends on the session, signed with the owner key when one is given.
int s_Send(Owner* w, ComMessage* m, uint64_t timeout, uint32_t retries, ComMessageCallback callback) {
  if (!w->key) return wComSession_SendMessage(w->session, m, timeout, retries, callback, w);
  Auth_ClientKey* entry = nullptr;
  uuid id;
  ComValue_ToUUID(&w->ownId, &id);
  if (Auth_Client_GetKey(id.text, &entry) != 0 || !entry || !entry->privateKey) {
    fprintf(stderr, "ovex-owner: the owner key is not in the key table\n");
    return -1;
  }
  int rc = wComSession_SendSignedMessage(w->session, entry->privateKey, m, timeout, retries, callback, w);
  if (rc != 0) fprintf(stderr, "ovex-owner: the request could not be signed and sent (%i)\n", rc);
  return rc;
}

// A message the target pushes on the session (not an answer): one JSON line.
int s_Pushed(void* user, ComMessage* message, json_t* body, json_t** reply, uint64_t now) {
  (void)user;
  (void)reply;
  (void)now;
  const char* method =
      message->method.type == ComValue_Type_STRING ? reinterpret_cast<const char*>(message->method.value) : "";
  json_t* record = json_pack("{s:s, s:O}", "push", method, "body", body);
  s_Print(record);
  json_decref(record);
  return 0;
}

int s_Request(Owner* w) {
  json_error_t error;
  json_t* request = json_loads(w->o.request, 0, &error);
  json_t* method = request ? json_object_get(request, "method") : nullptr;
  if (!json_is_object(request) || !json_is_string(method)) {
    fprintf(stderr, "ovex-owner: --request must be a JSON object with a \"method\" text\n");
    json_decref(request);
    return 2;
  }
  int rc = s_Encrypt(w);
  if (rc != 0) {
    json_decref(request);
    return rc;
  }
  // The method travels in the message header; the body is the rest.
  std::string name = json_string_value(method);
  json_object_del(request, "method");
  ComMessage* m = nullptr;
  rc = wComSession_CreateJSONMessage(w->session, nullptr, ComMessage_Type_Request, name.c_str(), request, &m);
  json_decref(request);
  if (rc != 0) return 1;
  m->channel = w->session->channel;  // the child has none; the target hands the request to this channel
  // A component's session under the one the child was negotiated on.
  if (w->o.requestChannel && s_Value(w->o.requestChannel, &m->channel) != 0) {
    fprintf(stderr, "ovex-owner: --request-channel takes a typed value such as STRING(OLog)\n");
    wComSession_DestroyMessage(w->session, m);
    return 2;
  }
  w->done = 0;
  w->answered = 0;
  w->result = 1;
  if (s_Send(w, m, w->o.timeout, s_Retries(w->o.timeout), s_RequestAnswer) != 0) {
    wComSession_DestroyMessage(w->session, m);
    return 1;
  }
  if (w->o.listen) {  // pushes arrive on the negotiated child, which took the session's handlers then
    for (wComSession* s : {w->session, w->session->negotiatedChild}) {
      if (!s) continue;
      s->handlers.user = w;
      s->handlers.JSONReceived = s_Pushed;
    }
  }
  if (s_Run(w, w->o.timeout + 1000) != 0 || !w->answered) fprintf(stderr, "ovex-owner: no answer to the request\n");
  if (w->answered && w->o.listen) {
    w->done = 0;
    s_Run(w, w->o.listen);
  }
  return w->result;
}

// ---- replay ----

// "Frame" and "EndFrame" on the playback session.
int s_PlaybackReceived(void* user, ComMessage* message, uint64_t now) {
  (void)now;
  Owner* w = static_cast<Owner*>(user);
  if (message->method.type != ComValue_Type_STRING) return 1;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  json_t* record = nullptr;
  if (strcmp(method, "Frame") == 0) {
    std::string hex = CloudTool_Hex(Buffer_GetReadPtr(&message->body), message->body.unread);
    record = json_pack("{s:s}", "frame", hex.c_str());
  } else if (strcmp(method, "EndFrame") == 0) {
    record = json_pack("{s:b}", "endFrame", 1);
    w->done = 1;
    w->result = 0;
  }
  s_Print(record);
  json_decref(record);
  return 1;
}

int s_PlaybackAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)now;
  Owner* w = static_cast<Owner*>(user);
  if (event == ComMessage_Event_TIMEOUT || event == ComMessage_Event_REMOVED) {
    w->done = 1;
    return 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  w->done = 1;
  w->answered = 1;
  Buffer* b = &reply->body;
  uint8_t version = 0;
  int8_t code = -128;
  Buffer_ReadUInt8(b, &version);
  Buffer_ReadInt8(b, &code);
  bool load = request->method.type == ComValue_Type_STRING &&
              strcmp(reinterpret_cast<const char*>(request->method.value), "load") == 0;
  json_t* record = json_pack("{s:i}", load ? "load" : "setFrame", (int)code);
  if (load && code == 0) {
    uint64_t start = 0, end = 0, interval = 0;
    uint8_t type = 0;
    char* unit = nullptr;
    if (Buffer_ReadUInt64(b, &start) == 0 && Buffer_ReadUInt64(b, &end) == 0 && Buffer_ReadUInt64(b, &interval) == 0 &&
        Buffer_ReadUInt8(b, &type) == 0 && Buffer_ReadString(b, &unit) == 0) {
      json_object_set_new(record, "start", json_integer((json_int_t)start));
      json_object_set_new(record, "end", json_integer((json_int_t)end));
      json_object_set_new(record, "interval", json_integer((json_int_t)interval));
      json_object_set_new(record, "type", json_integer(type));
      json_object_set_new(record, "unit", json_string(unit ? unit : ""));
    } else {
      code = -128;
      json_object_set_new(record, "error", json_string("short answer"));
    }
  }
  s_Print(record);
  json_decref(record);
  w->result = version == 1 && code == 0 ? 0 : 3;
  return 4;
}

// One request on the playback session and its answer: 0, else the exit status.
int s_PlaybackAsk(Owner* w, const char* method, const Buffer* body) {
  ComMessage* m = nullptr;
  if (wComSession_CreateMessage(w->playback, nullptr, ComMessage_Type_Request, method, -1, &m) != 0) return 1;
  Buffer_AddBuffer(&m->body, Buffer_GetReadPtr(body), body->unread);
  w->done = 0;
  w->answered = 0;
  w->result = 1;
  if (wComSession_SendMessage(w->playback, m, w->o.timeout, s_Retries(w->o.timeout), s_PlaybackAnswer, w) != 0) {
    wComSession_DestroyMessage(w->playback, m);
    return 1;
  }
  if (s_Run(w, w->o.timeout + 1000) != 0 || !w->answered) {
    fprintf(stderr, "ovex-owner: no answer to \"%s\"\n", method);
    return 1;
  }
  return w->result;
}

int s_Replay(Owner* w) {
  uuid series;
  if (uuid_Parse(&series, w->o.series) != 0) {
    fprintf(stderr, "ovex-owner: --series takes a uuid\n");
    return 2;
  }
  int rc = s_Request(w);
  if (rc != 0) return rc;
  uuid id;
  const char* text = json_string_value(json_object_get(json_object_get(w->answer, "data"), "id"));
  if (!text || uuid_Parse(&id, text) != 0) {
    fprintf(stderr, "ovex-owner: \"NewSession\" named no session\n");
    return 1;
  }
  // The playback session: the core's function, the session id as channel, plain.
  ComValue function, channel;
  if (s_Value(w->o.function, &function) != 0) return 2;
  ComValue_Clear(&channel);
  ComValue_SetUUID(&channel, id.bytes);
  if (wComDevice_CreateSession(w->device, REPLAYSESSION_TYPE, &function, &channel, &w->target, &w->playback) != 0)
    return 1;
  w->playback->handlers.user = w;
  w->playback->handlers.MessageReceived = s_PlaybackReceived;

  Buffer body;
  Buffer_Allocate(&body, 40, 1);
  Buffer_AddUInt8(&body, 1);
  Buffer_AddBuffer(&body, series.bytes, 16);
  rc = s_PlaybackAsk(w, "load", &body);
  if (rc == 0) {
    Buffer_AddUInt64(&body, w->o.from);
    Buffer_AddUInt64(&body, w->o.until);
    rc = s_PlaybackAsk(w, "SetFrame", &body);
  }
  Buffer_Free(&body);
  if (rc != 0) return rc;
  // Frames until "EndFrame", with a heartbeat every 5 s.
  w->done = 0;
  w->result = 1;
  uint64_t end = SystemMonotonicMS(nullptr) + w->o.timeout;
  uint64_t beat = 0;
  while (!w->done) {
    uint64_t now = SystemMonotonicMS(nullptr);
    if (now >= end) {
      fprintf(stderr, "ovex-owner: no \"EndFrame\" in time\n");
      return 1;
    }
    if (now >= beat) {
      ComMessage* m = nullptr;
      if (wComSession_CreateMessage(w->playback, nullptr, ComMessage_Type_UnAck, "Heartbeat", -1, &m) == 0 &&
          wComSession_SendMessage(w->playback, m, 0, 0, nullptr, nullptr) != 0)
        wComSession_DestroyMessage(w->playback, m);
      beat = now + 5000;
    }
    CloudPeer_Work(&w->peer, now);
    Portability_SleepUs(2000);
  }
  return w->result;
}

// ---- mcp ----

int s_McpAnswer(void* user, uint32_t event, ComMessage* request, ComMessage* reply, uint64_t now) {
  (void)request;
  (void)now;
  Owner* w = static_cast<Owner*>(user);
  if (event == ComMessage_Event_TIMEOUT || event == ComMessage_Event_REMOVED ||
      event == ComMessage_Event_DECRYPTION_ERROR) {
    w->done = 1;
    return event == ComMessage_Event_DECRYPTION_ERROR ? 4 : 0;
  }
  if (event != ComMessage_Event_RESPONSE || !reply) return 0;
  w->done = 1;
  w->answered = 1;
  json_decref(w->answer);
  w->answer = ComMessage_ReadJSON(reply);
  return 4;
}

// One "mcp" request with the envelope body (lent): the answer {"code", "data"} or NULL.
json_t* s_McpCall(Owner* w, json_t* body) {
  ComMessage* m = nullptr;
  if (wComSession_CreateJSONMessage(w->session, nullptr, ComMessage_Type_Request, "mcp", body, &m) != 0) return nullptr;
  if (s_Value(w->o.requestChannel, &m->channel) != 0) {
    wComSession_DestroyMessage(w->session, m);
    return nullptr;
  }
  w->done = 0;
  w->answered = 0;
  json_decref(w->answer);
  w->answer = nullptr;
  if (s_Send(w, m, w->o.timeout, s_Retries(w->o.timeout), s_McpAnswer) != 0) {
    wComSession_DestroyMessage(w->session, m);
    return nullptr;
  }
  s_Run(w, w->o.timeout + 1000);
  json_t* answer = w->answered ? w->answer : nullptr;
  w->answer = nullptr;
  return answer;
}

void s_McpError(json_t* rpc, int code, const char* message, json_t* data) {
  json_t* id = json_object_get(rpc, "id");
  if (json_is_object(rpc) && !id) return;  // a notification gets no answer
  json_t* error = json_pack("{s:i, s:s}", "code", code, "message", message);
  if (data) json_object_set(error, "data", data);
  json_t* response = json_pack("{s:s, s:O, s:o}", "jsonrpc", "2.0", "id", id ? id : json_null(), "error", error);
  char* text = response ? json_dumps(response, JSON_COMPACT) : nullptr;
  if (text) {
    printf("%s\n", text);
    fflush(stdout);
    JSON_FreeText(text);
  }
  json_decref(response);
}

void s_McpLine(Owner* w, const char* line, json_t* manifest, uint32_t version) {
  json_error_t error;
  json_t* rpc = json_loads(line, 0, &error);
  if (!json_is_object(rpc)) {
    s_McpError(nullptr, -32700, "Parse error", nullptr);
    json_decref(rpc);
    return;
  }
  json_t* body = json_pack("{s:i, s:s, s:I, s:O}", "v", MCPSERVICE_ENVELOPE_VERSION, "token", w->o.token,
                           "manifestVersion", (json_int_t)version, "rpc", rpc);
  json_t* answer = body ? s_McpCall(w, body) : nullptr;
  json_t* data = json_object_get(answer, "data");
  const char* reason = json_string_value(json_object_get(data, "reason"));
  if (json_integer_value(json_object_get(answer, "code")) == -403 && reason && strcmp(reason, "manifestNeeded") == 0) {
    json_object_set(body, "manifest", manifest);
    json_decref(answer);
    answer = s_McpCall(w, body);
    data = json_object_get(answer, "data");
    reason = json_string_value(json_object_get(data, "reason"));
  }
  json_t* code = json_object_get(answer, "code");
  if (!answer || !json_is_integer(code)) {
    s_McpError(rpc, -32603, "The controller did not answer", nullptr);
  } else if (json_integer_value(code) == 0) {
    json_t* response = json_object_get(data, "rpc");
    char* text = response ? json_dumps(response, JSON_COMPACT) : nullptr;
    if (text) {
      printf("%s\n", text);
      fflush(stdout);
      JSON_FreeText(text);
    }
  } else if (json_integer_value(code) == -403) {
    std::string message = std::string("Refused: ") + (reason ? reason : "forbidden");
    s_McpError(rpc, -32001, message.c_str(), data);
  } else {
    s_McpError(rpc, -32603, "The controller could not handle the request", nullptr);
  }
  json_decref(answer);
  json_decref(body);
  json_decref(rpc);
}

int s_Mcp(Owner* w) {
  static std::string channel = std::string("UUID(") + MCPSERVICE_UUID + ")";
  json_error_t error;
  json_t* manifest = json_load_file(w->o.manifest, 0, &error);
  if (!json_is_object(manifest)) {
    fprintf(stderr, "ovex-owner: %s is not a manifest: %s\n", w->o.manifest, error.text);
    json_decref(manifest);
    return 2;
  }
  uint32_t version = w->o.version ? (uint32_t)w->o.version
                                  : (uint32_t)json_integer_value(json_object_get(manifest, "version"));
  if (!w->o.requestChannel) w->o.requestChannel = channel.c_str();
  int rc = s_Encrypt(w);
  if (rc != 0) {
    json_decref(manifest);
    return rc;
  }
  // Lines from standard input while the link keeps running.
  std::string pending;
  bool open = true;
  while (open) {
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&in, 1, 2);
    if (ready > 0) {
      char chunk[4096];
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) open = false;
      else pending.append(chunk, (size_t)n);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") != std::string::npos) s_McpLine(w, line.c_str(), manifest, version);
      }
      if (pending.size() > 4 * 1024 * 1024) {
        fprintf(stderr, "ovex-owner: a line of standard input is longer than 4 MiB\n");
        open = false;
      }
    }
    CloudPeer_Work(&w->peer, SystemMonotonicMS(nullptr));
  }
  if (pending.find_first_not_of(" \t\r") != std::string::npos) s_McpLine(w, pending.c_str(), manifest, version);
  json_decref(manifest);
  return 0;
}

// ---- manifest ----

int s_Manifest(Owner* w) {
  uuid id;
  if (w->o.manifestId ? uuid_Parse(&id, w->o.manifestId) != 0 : uuid_Generate(&id) != 0) {
    fprintf(stderr, "ovex-owner: --manifest-id takes a uuid\n");
    return 2;
  }
  uuid network;
  if (uuid_Parse(&network, w->o.network) != 0) {
    fprintf(stderr, "ovex-owner: --network takes a uuid\n");
    return 2;
  }
  std::vector<int> scopes;
  for (const char* p = w->o.scopes ? w->o.scopes : "3,1"; *p; p++) {
    if (*p == ',') continue;
    if (*p < '1' || *p > '3' || (p[1] && p[1] != ',')) {
      fprintf(stderr, "ovex-owner: --scopes takes scopes 1 to 3 separated by commas\n");
      return 2;
    }
    scopes.push_back(*p - '0');
  }
  if (scopes.empty() || scopes.size() > MCPMANIFEST_TOKENS_MAX) return 2;
  json_t* tokens = json_array();
  json_t* issued = json_array();
  for (int scope : scopes) {
    uint8_t raw[MCPMANIFEST_TOKEN_BYTES];
    memcpy(raw, id.bytes, 16);
    s_read_Tyv_ChosenRandomFunc(raw + 16, 32);
    uint8_t hash[32];
    sha256_hash_ctx ctx;
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, raw + 16, 32);
    sha256_hash_final(&ctx, hash);
    char text[MCPMANIFEST_TOKEN_TEXT + 8];
    base64_encode_s(raw, sizeof raw, text, sizeof text);
    for (char* c = text; *c; c++) *c = *c == '+' ? '-' : *c == '/' ? '_' : *c;
    char label[32];
    snprintf(label, sizeof label, "scope %i", scope);
    json_array_append_new(tokens, json_pack("{s:s, s:i, s:I, s:s}", "hash", CloudTool_Hex(hash, 32).c_str(), "scope", scope,
                                            "expiresAt", (json_int_t)w->o.expires, "label", label));
    json_array_append_new(issued, json_pack("{s:s, s:i}", "token", text, "scope", scope));
  }
  json_t* manifest = json_pack("{s:i, s:s, s:I, s:s, s:[{s:s, s:s}], s:o, s:i, s:s}", "v", 1, "manifestId", id.text,
                               "version", (json_int_t)(w->o.version ? w->o.version : 1), "signerId", w->o.id, "sites",
                               "name", w->o.site ? w->o.site : "home", "network", network.text, "tokens", tokens,
                               "signSize", 1, "signature", "AA==");
  static McpManifestRecord record;
  static uint8_t transcript[MCPMANIFEST_TRANSCRIPT_MAX];
  uint8_t signature[512];
  size_t size = sizeof signature;
  int length = -1;
  if (!manifest || McpManifest_Parse(&record, manifest) != 0 ||
      (length = McpManifest_Transcript(&record, transcript, sizeof transcript)) < 0 ||
      ComKey_CreateSignature(w->key, transcript, (size_t)length, signature, &size) != 0 ||
      (size != 128 && size != 256)) {
    fprintf(stderr, "ovex-owner: the manifest could not be built and signed (a site name of at most 48 bytes and "
                    "a 1024- or 2048-bit key)\n");
    json_decref(manifest);
    json_decref(issued);
    return 1;
  }
  char encoded[400];
  base64_encode_s(signature, (int)size, encoded, sizeof encoded);
  json_object_set_new(manifest, "signSize", json_integer(size == 128 ? 1 : 2));
  json_object_set_new(manifest, "signature", json_string(encoded));
  if (w->o.out && json_dump_file(manifest, w->o.out, JSON_INDENT(1)) != 0) {
    fprintf(stderr, "ovex-owner: %s could not be written\n", w->o.out);
    json_decref(manifest);
    json_decref(issued);
    return 1;
  }
  json_t* record_ = json_pack("{s:s, s:I, s:o, s:o}", "manifestId", id.text, "version",
                              (json_int_t)(w->o.version ? w->o.version : 1), "tokens", issued, "manifest", manifest);
  s_Print(record_);
  json_decref(record_);
  return 0;
}

// Closes the session ("EncryptRelease" for its child) and lets the link carry it out.
void s_Release(Owner* w) {
  if (!w->session) return;
  wComDevice_DestroySession(w->device, w->session);
  w->session = nullptr;
  uint64_t end = SystemMonotonicMS(nullptr) + 1500;
  for (uint64_t now = SystemMonotonicMS(nullptr); now < end; now = SystemMonotonicMS(nullptr)) {
    CloudPeer_Work(&w->peer, now);
    bool pending = false;
    for (LinkedListNode* n = w->peer.transport.queue.first; n; n = n->next)
      if (static_cast<ComMessage*>(n->item)->state == ComMessage_State_ENQUEUED) pending = true;
    if (!pending && w->peer.link.tx.message.body.unread == 0) break;
    Portability_SleepUs(2000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    s_Usage();
    return 0;
  }
  static Owner s_Owner;
  Owner* w = &s_Owner;
  if (s_ParseOptions(argc, argv, &w->o) != 0) {
    s_Usage();
    return 2;
  }
  CloudTool_LogToStderr(OLOG_LEVEL_WRN);
  JSON_InitializeAllocator();
  s_RunDefaults(&w->o);
  if (s_CheckOptions(&w->o) != 0) {
    s_Usage();
    return 2;
  }
  // The session layer reads its keys from files: a temporary system root of its own.
  int rooted = CloudKeys_InitializeTemporaryRoot("ovex-owner", nullptr, 0);
  if (rooted != 0) {
    fprintf(stderr, rooted == -1 ? "ovex-owner: cannot create a temporary folder\n"
                                 : "ovex-owner: the key table could not be set up\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  ComValue_Clear(&w->target);
  if (CloudPeer_ParseUuid(w->o.network, &w->network) != 0 ||
      (w->o.to && CloudPeer_ParseUuid(w->o.to, &w->target) != 0)) {
    fprintf(stderr, "ovex-owner: --network and --to take uuids\n");
    return 2;
  }
  ComPublicKey_Initialize(&w->ownCert, nullptr, 0);
  if (w->o.key) {
    uuid id;
    if (uuid_Parse(&id, w->o.id) != 0) {
      fprintf(stderr, "ovex-owner: --id takes a uuid\n");
      return 2;
    }
    if (CloudKeys_LoadPrivate(w->o.key, &w->key) != 0 ||
        CloudKeys_MakeCert(w->key, id.bytes, ComKey_KeyType_Owner, &w->ownCert) != 0) {
      fprintf(stderr, "ovex-owner: %s is not a DER RSA private key\n", w->o.key);
      return 1;
    }
    ComValue_SetUUID(&w->ownId, id.bytes);
    if (CloudKeys_SetOwnKey(id.bytes, w->key) != 0) {  // "Encrypt" is signed with it
      fprintf(stderr, "ovex-owner: the key could not be handed to the session layer\n");
      return 1;
    }
  } else {
    uuid id;
    uuid_Generate(&id);
    ComValue_SetUUID(&w->ownId, id.bytes);
  }
  if (strcmp(w->o.command, "manifest") == 0) {
    int made = s_Manifest(w);
    if (w->key) ComKey_DisposePtr(&w->key);
    ComPublicKey_Dispose(&w->ownCert);
    CloudKeys_Dispose();
    OLog_Shutdown();
    return made;
  }
  if (strcmp(w->o.command, "mcp") == 0) s_Out = stderr;
  if (CloudPeer_Initialize(&w->peer, w->o.host, w->o.port) != 0 ||
      wComTransport_CreateDevice(&w->peer.transport, &w->ownId, &w->network, &w->device) != 0) {
    fprintf(stderr, "ovex-owner: the client stack could not be set up\n");
    return 1;
  }
  w->device->serviceAnswers = 0;

  int rc = 1;
  const char* c = w->o.command;
  if (strcmp(c, "discover") == 0) rc = s_Discover(w);
  else if (strcmp(c, "pubkey") == 0) rc = s_PubKey(w);
  else if (strcmp(c, "encrypt") == 0) rc = s_Encrypt(w);
  else if (strcmp(c, "mcp") == 0) rc = s_Mcp(w);
  else if (strcmp(c, "replay") == 0) rc = s_Replay(w);
  else rc = s_Request(w);
  if (w->playback) {
    wComDevice_DestroySession(w->device, w->playback);
    w->playback = nullptr;
  }
  json_decref(w->answer);
  w->answer = nullptr;
  s_Release(w);

  if (w->targetCert) {
    CloudKeys_ForgetKnownCert(w->targetCert);
    ComPublicKey_DisposePtr(&w->targetCert);
  }
  CloudPeer_Dispose(&w->peer);
  CloudKeys_SetOwnKey(w->ownId.value, nullptr);
  ComPublicKey_Dispose(&w->ownCert);
  if (w->key) ComKey_DisposePtr(&w->key);
  CloudKeys_Dispose();
  OLog_Shutdown();
  return rc;
}
