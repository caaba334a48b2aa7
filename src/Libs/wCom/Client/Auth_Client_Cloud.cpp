// The auth client on the cloud client: g_AuthClient with the cloud client's
// network and session calls. Kept apart so that the key table and the session
// code link without the cloud client.
#include "OLog/OLog.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"

static const Auth_ClientLink s_CloudLink = {CloudClient_NewNetwork, CloudClientNetwork_OpenSession,
                                            CloudClientNetwork_CloseSession, CloudClient_RemoveNetwork};

int Auth_Client_InitializeGlobal(void) {
  if (g_AuthClient) return 0;
  Auth_Client* client = nullptr;
  int rc = Auth_Client_InitializePtr(&client);
  if (rc != 0) {
    OLOG_ERR("Auth_Client", "Auth_Client_Initialize failed: %i — the auth client will be unavailable", rc);
    return rc;
  }
  client->link = &s_CloudLink;
  g_AuthClient = client;
  return 0;
}
