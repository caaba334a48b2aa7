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
