// mDNS browser: sends PTR questions for a service type to 224.0.0.251 and
// ff02::fb port 5353 and collects the service instances it hears of (instance,
// host, port, TXT data, IPv4 and IPv6 addresses) in a table of 16 entries that
// expire by their time to live. Lives in its user's storage and runs inside its
// user's task: Query, Poll and Tick are called from the user's work step. The
// browser's time is whole seconds given by the user through Tick.
#pragma once

#include <cstdint>

#define MDNS_BROWSER_ENTRIES 16
#define MDNS_BROWSER_INTERFACES 8
#define MDNS_DATAGRAM_SIZE 1232
#define MDNS_PORT 5353
#define MDNS_INTERFACE_REFRESH_S 10

struct Mdns_BrowserEntry {
  char instance[256];
  char host[256];
  uint16_t port;
  uint8_t hasIPv4;
  uint8_t ipv4[4];
  uint8_t hasIPv6;
  uint8_t ipv6[16];
  uint8_t txt[256];
  uint32_t txtLength;
  uint32_t expiry;  // browser seconds; 0 marks a free entry
};

struct Mdns_Browser {
  Mdns_BrowserEntry entries[MDNS_BROWSER_ENTRIES];
  uint32_t now;  // seconds, set by Mdns_Browser_Tick
  int socket4;   // -1 when closed
  int socket6;
  uint8_t open;
  uint32_t interfaces[MDNS_BROWSER_INTERFACES];  // IPv4 addresses, network order
  uint32_t interfaceCount;
  uint32_t interfacesRefreshed;  // browser seconds of the last refresh
  // Set by Mdns_Browser_SetInterfaces: only the named interfaces are joined and
  // queried, over IPv4 alone (none when the list is empty).
  uint8_t restricted;
  char only[128];  // comma-separated interface names
};

void Mdns_Browser_Init(Mdns_Browser* browser);  // zeroed, both sockets -1, not open
// Before OpenSocket: keeps the browser to the comma-separated interface names
// (NULL: every interface again). 0; -1 no browser or the list is too long.
int Mdns_Browser_SetInterfaces(Mdns_Browser* browser, const char* names);
// 1 when the comma-separated list names the interface.
int Mdns_InterfaceListed(const char* names, const char* interfaceName);
// Opens the IPv4 and IPv6 sockets on port 5353 and joins the groups: 0 (also
// when already open); -1 no browser; -3 neither socket opened.
int Mdns_Browser_OpenSocket(Mdns_Browser* browser);
// One PTR question for the service name (e.g. "_http._tcp.local"), once per
// known interface over IPv4 and once over IPv6: the datagrams sent; 0 not open;
// -1 no browser or name; -2 the question could not be built.
int Mdns_Browser_Query(Mdns_Browser* browser, const char* service);
// Reads and merges every waiting datagram of both sockets: their count; -1 not open.
int Mdns_Browser_Poll(Mdns_Browser* browser);
// Merges the records of one message: the PTR records taken; -1 bad arguments.
int Mdns_Browser_HandleResponse(Mdns_Browser* browser, const uint8_t* message, uint32_t length);
// Sets the browser time and frees every entry whose expiry is not after it.
void Mdns_Browser_Tick(Mdns_Browser* browser, uint32_t now);
int Mdns_Browser_Count(const Mdns_Browser* browser);                             // entries in use
Mdns_BrowserEntry* Mdns_Browser_Get(Mdns_Browser* browser, int n);               // n-th in use, or NULL
Mdns_BrowserEntry* Mdns_Browser_FindByHost(Mdns_Browser* browser, const char* host);  // case-insensitive, or NULL
void Mdns_Browser_CloseSocket(Mdns_Browser* browser);  // both sockets closed, not open
