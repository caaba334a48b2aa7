// The core's resolver and time client, with their settings.
#include "OvexCore_NetworkClients.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Linux/Args.h"
#include "OLog/OLog.h"
#include "OvexCore.h"
#include "wCom/IP/NTPClient.h"
#include "wCom/IP/Ovex_DNSClient.h"
#include "wCom/IP/TLSClient.h"

static const char* const TAG = "OvexCore";

// A decimal port 1 to 65535; an absent setting gives the default silently.
static int s_ReadPort(const char* name, uint16_t fallback, uint16_t* port) {
  *port = fallback;
  const char* text = Args_Read(name);
  if (!*text) return 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (*end || value < 1 || value > 65535) {
    OLOG_WRN(TAG, "Setting \"%s\" is not a port (%s) - using %u", name, text, (unsigned)fallback);
    return 1;
  }
  *port = (uint16_t)value;
  return 0;
}

static int s_ReadText(const char* name, const char* fallback, char* out, size_t size) {
  const char* text = Args_Read(name);
  if (*text && strlen(text) < size) {
    snprintf(out, size, "%s", text);
    return 0;
  }
  snprintf(out, size, "%s", fallback);
  if (!*text) return 0;
  OLOG_WRN(TAG, "Setting \"%s\" is too long - using %s", name, fallback);
  return 1;
}

int OvexCore_NetworkSettings_Read(OvexCoreNetworkSettings* settings) {
  memset(settings, 0, sizeof *settings);
  int defaults = 0;
  struct in_addr address;
  inet_pton(AF_INET, OVEXCORE_DEFAULT_DNS_SERVER, &address);
  const char* server = Args_Read("dns-server");
  if (*server) {
    struct in_addr given;
    if (inet_pton(AF_INET, server, &given) == 1) {
      address = given;
    } else {
      OLOG_WRN(TAG, "Setting \"dns-server\" is not IPv4 text (%s) - using %s", server, OVEXCORE_DEFAULT_DNS_SERVER);
      defaults++;
    }
  }
  settings->dnsServer = ntohl(address.s_addr);
  defaults += s_ReadPort("dns-port", OVEXCORE_DEFAULT_DNS_PORT, &settings->dnsPort);
  defaults += s_ReadText("ntp-server", NTPCLIENT_DEFAULT_HOST, settings->ntpServer, sizeof settings->ntpServer);
  defaults += s_ReadPort("ntp-port", NTPCLIENT_DEFAULT_PORT, &settings->ntpPort);
  defaults += s_ReadText("ca-bundle", TLSCLIENT_DEFAULT_CA_BUNDLE, settings->caBundle, sizeof settings->caBundle);
  return defaults;
}

static void s_TimeChecked(NTPClient* client, uint64_t, int status, void*, uint64_t unixMs) {
  if (status != 0) {
    OLOG_WRN(TAG, "The time server %s:%u did not answer - running on the local clock", client->host,
             (unsigned)client->port);
    return;
  }
  time_t seconds = (time_t)(unixMs / 1000);
  struct tm utc;
  char text[32] = "?";
  if (gmtime_r(&seconds, &utc)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  OLOG_INF(TAG, "The time server %s:%u answers: %s UTC", client->host, (unsigned)client->port, text);
}

void OvexCore_InitNetworkClients(void) {
  OvexCoreNetworkSettings settings;
  OvexCore_NetworkSettings_Read(&settings);
  TLSClient_SetDefaultCABundle(settings.caBundle);
  int result = Ovex_DNSClient_Initialize(settings.dnsServer, settings.dnsPort);
  if (result < 0) OLOG_ERR(TAG, "Ovex_DNSClient_Initialize failed: %i", result);
  result = NTPClient_InitializeGlobal();
  if (result < 0) {
    OLOG_ERR(TAG, "NTPClient_InitializeGlobal failed: %i", result);
    return;
  }
  NTPClient_SetServer(g_NTPClient, settings.ntpServer, settings.ntpPort);
  result = NTPClient_Get(g_NTPClient, nullptr, s_TimeChecked);
  if (result != 0) OLOG_WRN(TAG, "The time server check did not start: %i", result);
}

void OvexCore_DisposeNetworkClients(void) {
  NTPClient_DisposeGlobal();
  Ovex_DNSClient_Dispose();
}

void OvexCore_NetworkClients_Install(void) {
  g_OvexCoreHooks.initNetworkClients = OvexCore_InitNetworkClients;
  g_OvexCoreHooks.disposeNetworkClients = OvexCore_DisposeNetworkClients;
}
