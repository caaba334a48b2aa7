// ovex-cloud: a local stand-in for the cloud the controller talks to, in one
// process on 127.0.0.1: the router and, behind it, the auth server and the
// central server. Everything it prints goes to standard output, one line per
// event, flushed: "port N" first, then the ids, then connections, routes,
// heartbeats, data, key requests, mails and notifications.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CloudAuth.h"
#include "CloudCentral.h"
#include "CloudKeys.h"
#include "CloudTool.h"
#include "CloudKite.h"
#include "CloudListener.h"
#include "CloudPeer.h"
#include "CloudRouter.h"
#include "CloudSnapshots.h"
#include "Folder.h"
#include "JSON/JSON.h"
#include "Linux/SystemRoot.h"
#include "WAllocator.h"
#include "OLog/OLog.h"
#include "Snapshots/SnapshotsService.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Communication/wComTransport.h"
#include "wCom/Encryption/ComPublicKey.h"
#include "kite/Client/kiteClient.h"

#ifndef OVEX_CLOUD_MASTER_KEY
#define OVEX_CLOUD_MASTER_KEY ""
#endif

// The auth server's network and id default to the device's build settings.
#define CLOUD_DEFAULT_AUTH_NETWORK Auth_Client_CONFIG_NETWORK
#define CLOUD_DEFAULT_AUTH_SERVER Auth_Client_CONFIG_SERVERID

static volatile sig_atomic_t s_Stop = 0;
static void s_OnSignal(int) { s_Stop = 1; }

static void s_Usage(void) {
  fprintf(stderr,
          "usage: ovex-cloud [--port N] [--mute] [--auth-id UUID] [--auth-network UUID]\n"
          "                  [--central-id UUID] [--central-network UUID] [--keys DIR] [--master FILE]\n"
          "                  [--pubkey normal|none|self-signed|wrong-id] [--cert FILE]... [--mail-file FILE]\n"
          "                  [--getpublickey normal|version|result|oversize]\n"
          "                  [--kite-id UUID] [--kite-network UUID] [--kite-store DIR] [--kite-url BASE]\n"
          "                  [--kite-fault none|version|code|short-key|silence] [--kite-certs DIR]\n"
          "                  [--snapshots-store DIR [--snapshots-id UUID] [--snapshots-network UUID]\n"
          "                   [--snapshots-fault REQUEST:CODE|hash|silent[:COUNT[:SKIP]]]...]\n"
          "                  [--log-level TRC|DBG|INF|WRN|ERR]\n");
}

static void s_OnConnection(CloudConnection* c, int opened) {
  printf("%s %u %s\n", opened ? "connect" : "disconnect", c->number, c->peer);
  fflush(stdout);
}

static int s_Filter(void* user, ComMessage* message, uint64_t now) {
  return CloudAuth_Intercept(static_cast<CloudAuth*>(user), message, now);
}

struct CloudOptions {
  uint16_t port;
  uint8_t mute;
  const char* authId;
  const char* authNetwork;
  const char* centralId;
  const char* centralNetwork;
  const char* keys;
  const char* master;
  uint8_t pubKeyMode;
  uint8_t getPublicKeyMode;
  const char* certs[16];
  int certCount;
  const char* mailFile;
  int logLevel;
  const char* kiteId;
  const char* kiteNetwork;
  const char* kiteStore;
  const char* kiteUrl;
  const char* kiteCerts;
  uint8_t kiteFault;
  const char* snapshotsStore;  // the snapshot server runs when a store is given
  const char* snapshotsId;
  const char* snapshotsNetwork;
  const char* snapshotsFaults[CloudSnapshots_MAX_FAULTS];
  int snapshotsFaultCount;
};

// 0; 1 help printed; 2 bad arguments.
static int s_ParseOptions(int argc, char** argv, CloudOptions* o) {
  memset(o, 0, sizeof(*o));
  o->authId = CLOUD_DEFAULT_AUTH_SERVER;
  o->authNetwork = CLOUD_DEFAULT_AUTH_NETWORK;
  o->centralId = CLOUDCLIENT_CENTRAL_SERVER;
  o->centralNetwork = CLOUDCLIENT_CENTRAL_NETWORK;
  o->master = OVEX_CLOUD_MASTER_KEY;
  o->logLevel = OLOG_LEVEL_WRN;
  o->kiteId = KITECLIENT_SERVER_ID;
  o->kiteNetwork = KITECLIENT_NETWORK_ID;
  o->snapshotsId = CLOUD_DEFAULT_SNAPSHOTS_SERVER;
  o->snapshotsNetwork = SNAPSHOTS_DEFAULT_NETWORK;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(a, "--help") == 0) {
      s_Usage();
      return 1;
    }
    if (strcmp(a, "--mute") == 0) {
      o->mute = 1;
      continue;
    }
    if (!v) {
      fprintf(stderr, "ovex-cloud: %s needs a value\n", a);
      s_Usage();
      return 2;
    }
    i++;
    if (strcmp(a, "--port") == 0) {
      char* end = nullptr;
      unsigned long port = strtoul(v, &end, 10);
      if (!*v || *end || port > 65535) {
        fprintf(stderr, "ovex-cloud: bad port \"%s\"\n", v);
        return 2;
      }
      o->port = (uint16_t)port;
    } else if (strcmp(a, "--auth-id") == 0) o->authId = v;
    else if (strcmp(a, "--auth-network") == 0) o->authNetwork = v;
    else if (strcmp(a, "--central-id") == 0) o->centralId = v;
    else if (strcmp(a, "--central-network") == 0) o->centralNetwork = v;
    else if (strcmp(a, "--keys") == 0) o->keys = v;
    else if (strcmp(a, "--master") == 0) o->master = v;
    else if (strcmp(a, "--mail-file") == 0) o->mailFile = v;
    else if (strcmp(a, "--kite-id") == 0) o->kiteId = v;
    else if (strcmp(a, "--kite-network") == 0) o->kiteNetwork = v;
    else if (strcmp(a, "--kite-store") == 0) o->kiteStore = v;
    else if (strcmp(a, "--kite-url") == 0) o->kiteUrl = v;
    else if (strcmp(a, "--kite-certs") == 0) o->kiteCerts = v;
    else if (strcmp(a, "--kite-fault") == 0) {
      static const char* const modes[] = {"none", "version", "code", "short-key", "silence"};
      int found = -1;
      for (int m = 0; m < 5; m++)
        if (strcmp(v, modes[m]) == 0) found = m;
      if (found < 0) {
        fprintf(stderr, "ovex-cloud: bad --kite-fault mode \"%s\"\n", v);
        return 2;
      }
      o->kiteFault = (uint8_t)found;
    }
    else if (strcmp(a, "--snapshots-store") == 0) o->snapshotsStore = v;
    else if (strcmp(a, "--snapshots-id") == 0) o->snapshotsId = v;
    else if (strcmp(a, "--snapshots-network") == 0) o->snapshotsNetwork = v;
    else if (strcmp(a, "--snapshots-fault") == 0 && o->snapshotsFaultCount < (int)CloudSnapshots_MAX_FAULTS)
      o->snapshotsFaults[o->snapshotsFaultCount++] = v;
    else if (strcmp(a, "--cert") == 0 && o->certCount < 16) o->certs[o->certCount++] = v;
    else if (strcmp(a, "--log-level") == 0) {
      if (OLog_LevelFromString(v, &o->logLevel) != 0) {
        fprintf(stderr, "ovex-cloud: bad log level \"%s\"\n", v);
        return 2;
      }
    } else if (strcmp(a, "--pubkey") == 0) {
      static const char* const modes[] = {"normal", "none", "self-signed", "wrong-id"};
      int found = -1;
      for (int m = 0; m < 4; m++)
        if (strcmp(v, modes[m]) == 0) found = m;
      if (found < 0) {
        fprintf(stderr, "ovex-cloud: bad --pubkey mode \"%s\"\n", v);
        return 2;
      }
      o->pubKeyMode = (uint8_t)found;
    } else if (strcmp(a, "--getpublickey") == 0) {
      static const char* const modes[] = {"normal", "version", "result", "oversize"};
      int found = -1;
      for (int m = 0; m < 4; m++)
        if (v && strcmp(v, modes[m]) == 0) found = m;
      if (found < 0) {
        fprintf(stderr, "ovex-cloud: bad --getpublickey mode \"%s\"\n", v ? v : "");
        return 2;
      }
      o->getPublicKeyMode = (uint8_t)found;
    } else {
      fprintf(stderr, "ovex-cloud: unknown option %s\n", a);
      s_Usage();
      return 2;
    }
  }
  return 0;
}

// The server key: DIR/auth.der when it exists, else a new one (saved there when a folder is given).
static int s_ServerKey(const char* folder, ComKey** key) {
  char path[1024];
  if (folder) {
    snprintf(path, sizeof(path), "%s/auth.der", folder);
    struct stat st;
    if (stat(path, &st) == 0) {
      if (CloudKeys_LoadPrivate(path, key) != 0) {
        fprintf(stderr, "ovex-cloud: %s is not a DER RSA private key\n", path);
        return -1;
      }
      return 0;
    }
  }
  if (CloudKeys_Generate(key) != 0) {
    fprintf(stderr, "ovex-cloud: key generation failed\n");
    return -1;
  }
  if (folder && CloudKeys_SavePrivate(*key, path) != 0) {
    fprintf(stderr, "ovex-cloud: cannot save the new key to %s\n", path);
    return -1;
  }
  return 0;
}

static int s_LoadCert(const char* path, ComPublicKey** out) {
  if (ComPublicKey_InitializePtr(nullptr, 0, out) != 0) return -1;
  if (ComPublicKey_LoadFromFile(*out, path) != 0 || !ComPublicKey_IsValid(*out)) {
    ComPublicKey_DisposePtr(out);
    return -1;
  }
  return 0;
}

// The snapshot server under the auth server's key, its master-signed
// certificate handed to the auth server: 0, else a message was printed.
static int s_HostSnapshots(const CloudOptions* o, wComTransport* transport, CloudAuth* auth, ComKey* key,
                           ComKey* master, CloudSnapshots* server, ComValue* id, ComValue* network) {
  if (CloudPeer_ParseUuid(o->snapshotsId, id) != 0 || CloudPeer_ParseUuid(o->snapshotsNetwork, network) != 0) {
    fprintf(stderr, "ovex-cloud: the snapshot server's id and network must be uuids\n");
    return -1;
  }
  if (CloudSnapshots_Open(server, o->snapshotsStore) != 0) {
    fprintf(stderr, "ovex-cloud: cannot use the snapshot store %s\n", o->snapshotsStore);
    return -1;
  }
  for (int i = 0; i < o->snapshotsFaultCount; i++)
    if (CloudSnapshots_AddFault(server, o->snapshotsFaults[i]) != 0) {
      fprintf(stderr, "ovex-cloud: bad --snapshots-fault \"%s\"\n", o->snapshotsFaults[i]);
      return -1;
    }
  uuid serverId;
  ComValue_ToUUID(id, &serverId);
  ComPublicKey* cert = nullptr;
  bool made = ComPublicKey_InitializePtr(nullptr, 0, &cert) == 0 &&
              CloudKeys_MakeCert(key, serverId.bytes, ComKey_KeyType_Device, cert) == 0 &&
              CloudKeys_SignByMaster(cert, auth->masterId, master) == 0;
  if (!made || CloudAuth_AddCert(auth, cert) != 0) {
    if (cert) ComPublicKey_DisposePtr(&cert);
    fprintf(stderr, "ovex-cloud: the snapshot server's certificate could not be made\n");
    return -1;
  }
  if (CloudSnapshots_Host(server, transport, id, network, key) != 0) {
    fprintf(stderr, "ovex-cloud: the snapshot server could not be set up\n");
    return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  CloudOptions o;
  int rc = s_ParseOptions(argc, argv, &o);
  if (rc != 0) return rc == 1 ? 0 : rc;
  CloudTool_LogToStderr(o.logLevel);
  JSON_InitializeAllocator();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, s_OnSignal);
  signal(SIGINT, s_OnSignal);

  ComValue authId, authNetwork, centralId, centralNetwork, kiteId, kiteNetwork;
  if (CloudPeer_ParseUuid(o.authId, &authId) != 0 || CloudPeer_ParseUuid(o.authNetwork, &authNetwork) != 0 ||
      CloudPeer_ParseUuid(o.centralId, &centralId) != 0 ||
      CloudPeer_ParseUuid(o.centralNetwork, &centralNetwork) != 0 || CloudPeer_ParseUuid(o.kiteId, &kiteId) != 0 ||
      CloudPeer_ParseUuid(o.kiteNetwork, &kiteNetwork) != 0) {
    fprintf(stderr, "ovex-cloud: every id and network must be a uuid\n");
    return 2;
  }
  // The key files the session layer reads live under a system root of the
  // cloud's own: beside the key folder (kept), else a temporary one (removed).
  char root[PATH_MAX];
  int rooted = 0;
  if (o.keys) {
    snprintf(root, sizeof(root), "%s/root", o.keys);
    if (Folder_CreateRecursive(root) < 0) {
      fprintf(stderr, "ovex-cloud: cannot create %s\n", root);
      return 1;
    }
    char absolute[PATH_MAX];
    if (!realpath(root, absolute)) return 1;
    rooted = SystemRoot_Set(absolute) == 0 && CloudKeys_Initialize() == 0 ? 0 : -2;
  } else {
    rooted = CloudKeys_InitializeTemporaryRoot("ovex-cloud", root, sizeof(root));
    if (rooted == -1) {
      const char* tmp = getenv("TMPDIR");
      fprintf(stderr, "ovex-cloud: cannot create a temporary folder under %s\n", tmp && tmp[0] ? tmp : "/tmp");
      return 1;
    }
  }
  if (rooted != 0) {
    fprintf(stderr, "ovex-cloud: the key table under %s could not be set up\n", root);
    return 1;
  }
  ComKey* master = nullptr;
  if (!o.master[0] || CloudKeys_LoadPrivate(o.master, &master) != 0) {
    fprintf(stderr, "ovex-cloud: cannot load the master key \"%s\" (--master FILE)\n", o.master);
    return 1;
  }
  ComKey* key = nullptr;
  if (s_ServerKey(o.keys, &key) != 0) return 1;

  wComTransport transport;
  wComTransport_Initialize(&transport);
  CloudAuth auth;
  CloudCentral central;
  CloudKite kite;
  memset(&kite, 0, sizeof(kite));
  kite.store = o.kiteStore;
  kite.base = o.kiteUrl;
  kite.fault = o.kiteFault;
  rc = CloudAuth_Initialize(&auth, &transport, &authId, &authNetwork, key, master, o.pubKeyMode);
  auth.getPublicKeyMode = o.getPublicKeyMode;
  if (rc == 0) rc = CloudCentral_Initialize(&central, &transport, &centralId, &centralNetwork) == 0 ? 0 : -10;
  if (rc == 0) rc = CloudKite_Initialize(&kite, &transport, &kiteId, &kiteNetwork, key, master) == 0 ? 0 : -20;
  if (rc == 0 && o.kiteCerts && CloudKite_WriteCert(&kite, o.kiteCerts) != 0) {
    fprintf(stderr, "ovex-cloud: cannot write the kite server's certificate into %s\n", o.kiteCerts);
    return 1;
  }
  if (rc != 0) {
    fprintf(stderr, "ovex-cloud: the hosted servers could not be set up (%i)\n", rc);
    return 1;
  }
  auth.mailPath = o.mailFile;
  for (int i = 0; i < o.certCount; i++) {
    ComPublicKey* cert = nullptr;
    if (s_LoadCert(o.certs[i], &cert) != 0 || CloudAuth_AddCert(&auth, cert) != 0) {
      fprintf(stderr, "ovex-cloud: cannot use the certificate %s\n", o.certs[i]);
      if (cert) ComPublicKey_DisposePtr(&cert);
      return 1;
    }
  }

  CloudSnapshots snapshots = {};
  ComValue snapshotsId, snapshotsNetwork;
  if (o.snapshotsStore) {
    rc = s_HostSnapshots(&o, &transport, &auth, key, master, &snapshots, &snapshotsId, &snapshotsNetwork);
    if (rc != 0) return 1;
  }

  CloudRouter router;
  CloudRouter_Initialize(&router, o.mute);
  CloudRouter_SetHosted(&router, &transport);
  CloudRouter_AddHostedAddress(&router, &authNetwork, &authId);
  CloudRouter_AddHostedAddress(&router, &centralNetwork, &centralId);
  CloudRouter_AddHostedAddress(&router, &kiteNetwork, &kiteId);
  if (o.snapshotsStore) CloudRouter_AddHostedAddress(&router, &snapshotsNetwork, &snapshotsId);
  router.OnConnection = s_OnConnection;
  router.HostedFilter = s_Filter;
  router.filterUser = &auth;

  int listener = -1;
  uint16_t bound = 0;
  if (CloudListener_Open(o.port, &listener, &bound) != 0) {
    fprintf(stderr, "ovex-cloud: cannot listen on 127.0.0.1:%u\n", (unsigned)o.port);
    return 1;
  }
  printf("port %u\n", (unsigned)bound);
  printf("auth %s", ComValue_ToString_ex(&authId));
  printf(" network %s\n", ComValue_ToString_ex(&authNetwork));
  printf("central %s", ComValue_ToString_ex(&centralId));
  printf(" network %s\n", ComValue_ToString_ex(&centralNetwork));
  printf("kite %s", ComValue_ToString_ex(&kiteId));
  printf(" network %s\n", ComValue_ToString_ex(&kiteNetwork));
  if (o.snapshotsStore) {
    printf("snapshots %s", ComValue_ToString_ex(&snapshotsId));
    printf(" network %s\n", ComValue_ToString_ex(&snapshotsNetwork));
  }
  printf("mode %s\n", o.mute ? "mute" : "routing");
  fflush(stdout);

  static constexpr uint32_t kMaxPoll = 256;
  struct pollfd fds[kMaxPoll + 1];
  int connectionFds[kMaxPoll];
  while (!s_Stop) {
    uint32_t n = CloudRouter_PollFds(&router, connectionFds, kMaxPoll);
    fds[0].fd = listener;
    fds[0].events = POLLIN;
    for (uint32_t i = 0; i < n; i++) {
      fds[i + 1].fd = connectionFds[i];
      fds[i + 1].events = POLLIN;
    }
    // Frames are passed on as soon as they arrive: the loop waits on its
    // sockets, and not at all while a step left something to send. The wait's
    // bound only paces the keep-alives and resends, which run on the clock.
    bool busy = CloudRouter_Busy(&router) || DataLink_TakeActivity() || DataLink_TakeWritePending();
    poll(fds, n + 1, busy ? 0 : 50);
    if (fds[0].revents & POLLIN) CloudListener_Accept(listener, &router);
    CloudRouter_Work(&router, SystemMonotonicMS(nullptr));
  }
  printf("stop\n");
  fflush(stdout);
  CloudListener_Close(&listener);
  CloudRouter_Dispose(&router);
  if (o.snapshotsStore) CloudSnapshots_Close(&snapshots);
  CloudAuth_Dispose(&auth);
  CloudCentral_Dispose(&central);
  CloudKite_Dispose(&kite);
  wComTransport_Dispose(&transport);
  ComKey_DisposePtr(&key);
  ComKey_DisposePtr(&master);
  CloudKeys_Dispose();
  OLog_Shutdown();
  return 0;
}
