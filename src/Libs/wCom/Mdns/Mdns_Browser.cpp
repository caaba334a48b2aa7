// mDNS browser over two raw UDP sockets of its own. Over IPv4 the group is
// joined, and questions are sent, on every multicast-capable interface address
// (up to 8), so that a device with several networks hears all of them; the list
// is refreshed at most every 10 browser seconds.
#include "wCom/Mdns/Mdns_Browser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "strlib.h"
#include "wCom/Mdns/DNS_Message.h"

namespace {

const char* const MDNS_GROUP4 = "224.0.0.251";
const char* const MDNS_GROUP6 = "ff02::fb";

int s_NonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void s_Join4(int fd, uint32_t interfaceAddress) {
  ip_mreq m;
  memset(&m, 0, sizeof(m));
  inet_pton(AF_INET, MDNS_GROUP4, &m.imr_multiaddr);
  m.imr_interface.s_addr = interfaceAddress;
  (void)setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));  // already joined or gone: ignored
}

// Distinct IPv4 addresses of up-, non-loopback, multicast interfaces; rejoins when the list changed.
void s_RefreshInterfaces(Mdns_Browser* b) {
  if (b->interfaceCount > 0 && b->now - b->interfacesRefreshed < MDNS_INTERFACE_REFRESH_S) return;
  b->interfacesRefreshed = b->now;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  uint32_t found[MDNS_BROWSER_INTERFACES];
  uint32_t count = 0;
  for (ifaddrs* i = list; i != nullptr && count < MDNS_BROWSER_INTERFACES; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_MULTICAST)) continue;
    if (b->restricted && !Mdns_InterfaceListed(b->only, i->ifa_name)) continue;
    uint32_t a = ((const sockaddr_in*)i->ifa_addr)->sin_addr.s_addr;
    bool seen = false;
    for (uint32_t k = 0; k < count; k++) seen = seen || found[k] == a;
    if (!seen) found[count++] = a;
  }
  freeifaddrs(list);
  if (count == b->interfaceCount && memcmp(found, b->interfaces, count * sizeof(uint32_t)) == 0) return;
  memcpy(b->interfaces, found, count * sizeof(uint32_t));
  b->interfaceCount = count;
  if (b->socket4 >= 0)
    for (uint32_t k = 0; k < count; k++) s_Join4(b->socket4, found[k]);
}

int s_Open4(Mdns_Browser* b) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(MDNS_PORT);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq m;
  memset(&m, 0, sizeof(m));
  inet_pton(AF_INET, MDNS_GROUP4, &m.imr_multiaddr);
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0 || bind(fd, (sockaddr*)&a, sizeof(a)) != 0 ||
      (!b->restricted && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0) ||
      s_NonBlocking(fd) != 0) {
    close(fd);
    return -1;
  }
  b->socket4 = fd;
  b->interfaceCount = 0;  // forces the refresh to join on every address
  s_RefreshInterfaces(b);
  return 0;
}

int s_Open6(Mdns_Browser* b) {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  sockaddr_in6 a;
  memset(&a, 0, sizeof(a));
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(MDNS_PORT);
  a.sin6_addr = in6addr_any;
  ipv6_mreq m;
  memset(&m, 0, sizeof(m));
  inet_pton(AF_INET6, MDNS_GROUP6, &m.ipv6mr_multiaddr);
  m.ipv6mr_interface = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0 || bind(fd, (sockaddr*)&a, sizeof(a)) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof(m)) != 0 || s_NonBlocking(fd) != 0) {
    close(fd);
    return -1;
  }
  b->socket6 = fd;
  return 0;
}

bool s_EqualNoCase(const char* a, const char* b) { return strcmpi(a, b) == 0; }

// The entry of the instance name, else a free one, else the one that expires first.
void s_Touch(Mdns_Browser* b, const char* name, uint32_t ttl, Mdns_BrowserEntry** out) {
  Mdns_BrowserEntry* e = nullptr;
  for (Mdns_BrowserEntry& x : b->entries)
    if (x.expiry != 0 && s_EqualNoCase(x.instance, name)) {
      e = &x;
      break;
    }
  if (e == nullptr) {
    for (Mdns_BrowserEntry& x : b->entries)
      if (x.expiry == 0) {
        e = &x;
        break;
      }
    if (e == nullptr) {
      e = &b->entries[0];
      for (Mdns_BrowserEntry& x : b->entries)
        if (x.expiry < e->expiry) e = &x;
    }
    memset(e, 0, sizeof(*e));
    size_t n = strlen(name);
    if (n < sizeof(e->instance)) memcpy(e->instance, name, n + 1);
  }
  uint32_t until = ttl > UINT32_MAX - b->now ? UINT32_MAX : b->now + ttl;
  if (until > e->expiry) e->expiry = until;
  if (e->expiry == 0) e->expiry = 1;
  *out = e;
}

void s_Send(int fd, const uint8_t* bytes, uint32_t n, const sockaddr* to, socklen_t toLength, int* sent) {
  if (sendto(fd, bytes, n, 0, to, toLength) == (ssize_t)n) (*sent)++;
}

}  // namespace

void Mdns_Browser_Init(Mdns_Browser* browser) {
  if (browser == nullptr) return;
  memset(browser, 0, sizeof(*browser));
  browser->socket4 = -1;
  browser->socket6 = -1;
}

int Mdns_InterfaceListed(const char* names, const char* interfaceName) {
  if (names == nullptr || interfaceName == nullptr || *interfaceName == 0) return 0;
  size_t n = strlen(interfaceName);
  for (const char* p = names; *p;) {
    const char* end = strchr(p, ',');
    size_t k = end ? (size_t)(end - p) : strlen(p);
    if (k == n && memcmp(p, interfaceName, n) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

int Mdns_Browser_SetInterfaces(Mdns_Browser* browser, const char* names) {
  if (browser == nullptr) return -1;
  if (names == nullptr) {
    browser->restricted = 0;
    browser->only[0] = 0;
    return 0;
  }
  if (strlen(names) >= sizeof(browser->only)) return -1;
  browser->restricted = 1;
  strcpy(browser->only, names);
  browser->interfaceCount = 0;
  return 0;
}

int Mdns_Browser_OpenSocket(Mdns_Browser* browser) {
  if (browser == nullptr) return -1;
  if (browser->open) return 0;
  if (browser->socket4 < 0) (void)s_Open4(browser);
  if (browser->socket6 < 0 && !browser->restricted) (void)s_Open6(browser);
  if (browser->socket4 < 0 && browser->socket6 < 0) return -3;
  browser->open = 1;
  return 0;
}

int Mdns_Browser_Query(Mdns_Browser* browser, const char* service) {
  if (browser == nullptr || service == nullptr) return -1;
  if (!browser->open) return 0;
  uint8_t message[MDNS_DATAGRAM_SIZE];
  DNS_Builder builder;
  if (DNS_Builder_BeginQuery(&builder, message, sizeof(message), 0) != DNS_OK ||
      DNS_AppendQuestion(&builder, service, DNS_TYPE_PTR, DNS_CLASS_IN, 0) != DNS_OK)
    return -2;
  int length = DNS_Builder_Finish(&builder);
  if (length < 0) return -2;
  int sent = 0;
  if (browser->socket4 >= 0) {
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(MDNS_PORT);
    inet_pton(AF_INET, MDNS_GROUP4, &to.sin_addr);
    s_RefreshInterfaces(browser);
    if (browser->interfaceCount == 0 && browser->restricted) {
      // no listed interface is up: nothing leaves
    } else if (browser->interfaceCount == 0) {
      s_Send(browser->socket4, message, (uint32_t)length, (sockaddr*)&to, sizeof(to), &sent);
    } else {
      for (uint32_t k = 0; k < browser->interfaceCount; k++) {
        in_addr via;
        via.s_addr = browser->interfaces[k];
        if (setsockopt(browser->socket4, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via)) != 0) continue;
        s_Send(browser->socket4, message, (uint32_t)length, (sockaddr*)&to, sizeof(to), &sent);
      }
    }
  }
  if (browser->socket6 >= 0) {
    sockaddr_in6 to;
    memset(&to, 0, sizeof(to));
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(MDNS_PORT);
    inet_pton(AF_INET6, MDNS_GROUP6, &to.sin6_addr);
    s_Send(browser->socket6, message, (uint32_t)length, (sockaddr*)&to, sizeof(to), &sent);
  }
  return sent;
}

int Mdns_Browser_Poll(Mdns_Browser* browser) {
  if (browser == nullptr || !browser->open) return -1;
  uint8_t datagram[MDNS_DATAGRAM_SIZE];
  int count = 0;
  for (int fd : {browser->socket4, browser->socket6}) {
    if (fd < 0) continue;
    for (;;) {
      ssize_t n = recv(fd, datagram, sizeof(datagram), MSG_DONTWAIT);
      if (n < 0) break;  // nothing more waiting (or an error: the next poll tries again)
      count++;
      (void)Mdns_Browser_HandleResponse(browser, datagram, (uint32_t)n);
    }
  }
  return count;
}

int Mdns_Browser_HandleResponse(Mdns_Browser* browser, const uint8_t* message, uint32_t length) {
  if (browser == nullptr || message == nullptr) return -1;
  DNS_Reader reader;
  DNS_Record record;
  Mdns_BrowserEntry* e = nullptr;
  int taken = 0;
  // Pass 1: instances, their hosts, ports and TXT data; a malformed record ends the pass.
  if (DNS_Query_Begin(&reader, message, length) != DNS_OK) return 0;
  while (DNS_Reader_NextRecord(&reader, &record) == 1) {
    switch (record.type) {
      case DNS_TYPE_PTR:
        s_Touch(browser, record.target, record.ttl, &e);
        taken++;
        break;
      case DNS_TYPE_SRV:
        s_Touch(browser, record.name, record.ttl, &e);
        if (strlen(record.target) < sizeof(e->host)) strcpy(e->host, record.target);
        e->port = record.port;
        break;
      case DNS_TYPE_TXT: {
        s_Touch(browser, record.name, record.ttl, &e);
        uint32_t n = record.txtLength < sizeof(e->txt) ? record.txtLength : (uint32_t)sizeof(e->txt);
        memcpy(e->txt, record.txt, n);
        e->txtLength = n;
        break;
      }
      default:
        break;
    }
  }
  // Pass 2: addresses of every entry whose host is the record's owner.
  if (DNS_Query_Begin(&reader, message, length) != DNS_OK) return taken;
  while (DNS_Reader_NextRecord(&reader, &record) == 1) {
    if (record.type != DNS_TYPE_A && record.type != DNS_TYPE_AAAA) continue;
    for (Mdns_BrowserEntry& x : browser->entries) {
      if (x.expiry == 0 || x.host[0] == '\0' || !s_EqualNoCase(x.host, record.name)) continue;
      if (record.type == DNS_TYPE_A) {
        memcpy(x.ipv4, record.a, 4);
        x.hasIPv4 = 1;
      } else {
        memcpy(x.ipv6, record.aaaa, 16);
        x.hasIPv6 = 1;
      }
    }
  }
  return taken;
}

void Mdns_Browser_Tick(Mdns_Browser* browser, uint32_t now) {
  if (browser == nullptr) return;
  browser->now = now;
  for (Mdns_BrowserEntry& x : browser->entries)
    if (x.expiry != 0 && x.expiry <= now) memset(&x, 0, sizeof(x));
}

int Mdns_Browser_Count(const Mdns_Browser* browser) {
  if (browser == nullptr) return 0;
  int n = 0;
  for (const Mdns_BrowserEntry& x : browser->entries) n += x.expiry != 0;
  return n;
}

Mdns_BrowserEntry* Mdns_Browser_Get(Mdns_Browser* browser, int n) {
  if (browser == nullptr || n < 0) return nullptr;
  for (Mdns_BrowserEntry& x : browser->entries)
    if (x.expiry != 0 && n-- == 0) return &x;
  return nullptr;
}

Mdns_BrowserEntry* Mdns_Browser_FindByHost(Mdns_Browser* browser, const char* host) {
  if (browser == nullptr || host == nullptr) return nullptr;
  for (Mdns_BrowserEntry& x : browser->entries)
    if (x.expiry != 0 && s_EqualNoCase(x.host, host)) return &x;
  return nullptr;
}

void Mdns_Browser_CloseSocket(Mdns_Browser* browser) {
  if (browser == nullptr) return;
  if (browser->socket4 >= 0) close(browser->socket4);
  if (browser->socket6 >= 0) close(browser->socket6);
  browser->socket4 = -1;
  browser->socket6 = -1;
  browser->open = 0;
}
