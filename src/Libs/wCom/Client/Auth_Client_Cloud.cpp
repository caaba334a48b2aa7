// The auth client on the cloud client: g_AuthClient with the cloud client's
// network and session calls. Kept apart so that the key table and the session
// code link without the cloud client.
#include "OLog/OLog.h"
#include "wCom/Client/Auth_Client.h"
#include "wCom/Client/CloudClient.h"

// The auth network is normally the central network. Its session then goes on the
// cloud client's central network: a network of its own would put a second device
// with this device's address on that network into the transport, and both would
// answer every request ("Discover" would list the device twice).
static CloudClientNetwork* s_Central(CloudClient* client) {
  CloudClient* c = client ? client : g_CloudClient;
  return c ? c->centralNetwork : nullptr;
}

static int s_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** network) {
  CloudClientNetwork* central = s_Central(client);
  if (central && networkId && ComValue_Compare(&central->networkId, networkId) == 0) {
    *network = central;
    return 0;
  }
  return CloudClient_NewNetwork(client, networkId, network);
}

static void s_RemoveNetwork(CloudClient* client, CloudClientNetwork** network) {
  if (network && *network && *network == s_Central(client)) {
    *network = nullptr;  // the cloud client's own: it stays
    return;
  }
  CloudClient_RemoveNetwork(client, network);
}

static const Auth_ClientLink s_CloudLink = {s_NewNetwork, CloudClientNetwork_OpenSession,
                                            CloudClientNetwork_CloseSession, s_RemoveNetwork};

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
