// Start-up step 6 of the core: the resolver and the SNTP client, filled into
// g_OvexCoreHooks by OvexCore_NetworkClients_Install. Their settings come from
// the command line, so that a test or a site points them at its own peers:
//   "dns-server"  resolver IPv4 text   (default OVEXCORE_DEFAULT_DNS_SERVER)
//   "dns-port"    resolver UDP port    (default 53)
//   "ntp-server"  time server host     (default NTPCLIENT_DEFAULT_HOST)
//   "ntp-port"    time server UDP port (default 123)
//   "ca-bundle"   CA bundle for TLS    (default TLSCLIENT_DEFAULT_CA_BUNDLE)
// At start one SNTP query checks the time server: the answer is logged at INF,
// no answer once at WRN; nothing sets the clock here.
#pragma once

#include <cstdint>

#define OVEXCORE_DEFAULT_DNS_SERVER "1.1.1.1"
#define OVEXCORE_DEFAULT_DNS_PORT 53

struct OvexCoreNetworkSettings {
  uint32_t dnsServer;  // host order
  uint16_t dnsPort;
  char ntpServer[256];
  uint16_t ntpPort;
  char caBundle[256];
};

// Reads the settings; a value that cannot be used is replaced by its default
// with one WRN line. 0 all as given, else the number of defaults applied.
int OvexCore_NetworkSettings_Read(OvexCoreNetworkSettings* settings);

void OvexCore_InitNetworkClients(void);     // step 6: DNS client, NTP client, CA bundle, the time check
void OvexCore_DisposeNetworkClients(void);  // NTP client, then the DNS client
void OvexCore_NetworkClients_Install(void);  // fills both hooks of g_OvexCoreHooks
