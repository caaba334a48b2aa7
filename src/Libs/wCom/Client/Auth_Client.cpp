// Stand-in of the auth-server client: see Auth_Client.h.
#include "wCom/Client/Auth_Client.h"

#include <cstring>

static char s_FixtureId[64];
static ComKey* s_FixtureKey = nullptr;

void Auth_Client_SetFixtureKey(const char* id, ComKey* key) {
  s_FixtureKey = key;
  s_FixtureId[0] = '\0';
  if (key && id) {
    strncpy(s_FixtureId, id, sizeof(s_FixtureId) - 1);
    s_FixtureId[sizeof(s_FixtureId) - 1] = '\0';
  }
}

ComKey* Auth_Client_AddAndUnlockKey(const char* id, int flag) {
  (void)flag;
  if (!s_FixtureKey || !id || strcmp(id, s_FixtureId) != 0) return nullptr;
  return s_FixtureKey;
}

static struct {
  char id[40];
  Auth_ClientKey entry;
} s_Certs[4];

void Auth_Client_SetFixtureCert(const char* id, ComPublicKey* cert) {
  if (!id) return;
  for (auto& c : s_Certs) {
    if (c.entry.cert && strcmp(c.id, id) == 0) {
      c.entry.cert = cert;
      return;
    }
  }
  if (!cert) return;
  for (auto& c : s_Certs) {
    if (c.entry.cert) continue;
    strncpy(c.id, id, sizeof(c.id) - 1);
    c.id[sizeof(c.id) - 1] = '\0';
    c.entry.cert = cert;
    return;
  }
}

int Auth_Client_AddKey(const char* id, int flag, Auth_ClientKey** out) {
  (void)flag;
  if (!id || !out) return -1;
  for (auto& c : s_Certs) {
    if (c.entry.cert && strcmp(c.id, id) == 0) {
      *out = &c.entry;
      return 0;
    }
  }
  return -1;
}

void Auth_Client_RequestServerKey(wComSession* session) { (void)session; }
