// Discovery: mDNS answers and a sweep of the private /24 subnets become
// targets; each is asked for "/shelly" and kept by the MAC it reports.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "OLog/OLog.h"
#include "Shelly/Shelly.h"
#include "portability.h"
#include "strlib.h"

namespace {

ShellyInterfaceSource s_Source = nullptr;
bool s_Restricted = false;
char s_Interfaces[128] = "";

int s_GetIfAddrs(ShellyInterface* out, int max) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int n = 0;
  for (ifaddrs* i = list; i && n < max; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    ShellyInterface& x = out[n++];
    memset(&x, 0, sizeof x);
    snprintf(x.name, sizeof x.name, "%s", i->ifa_name ? i->ifa_name : "");
    x.flags = i->ifa_flags;
    x.ipv4 = 1;
    x.address = ntohl(((const sockaddr_in*)i->ifa_addr)->sin_addr.s_addr);
    if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET) {
      x.hasNetmask = 1;
      x.netmask = ntohl(((const sockaddr_in*)i->ifa_netmask)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
  return n;
}

bool s_Private(uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

bool s_ContainsNoCase(const char* haystack, const char* needle) {
  size_t n = strlen(needle);
  if (n == 0) return false;
  for (const char* h = haystack; *h; h++)
    if (strncasecmp(h, needle, n) == 0) return true;
  return false;
}

void s_FormatIPv4(const uint8_t a[4], char* out) { snprintf(out, SHELLY_IP_SIZE, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }

// The next address to probe, or false when nothing is left.
bool s_NextAddress(ShellyService* s, char* out) {
  if (s->targetCursor < s->targetCount) {
    snprintf(out, SHELLY_IP_SIZE, "%s", s->targets[s->targetCursor++]);
    return true;
  }
  while (s->subnetCursor < s->subnetCount) {
    ShellySubnet& net = s->subnets[s->subnetCursor];
    if (net.next == net.own) net.next++;
    if (net.next > net.last) {
      s->subnetCursor++;
      continue;
    }
    snprintf(out, SHELLY_IP_SIZE, "%s%d", net.prefix, (int)net.next++);
    return true;
  }
  return false;
}

}  // namespace

void ShellyService_SetInterfaceSource(ShellyInterfaceSource source) { s_Source = source; }

void ShellyService_SetInterfaces(const char* names) {
  s_Restricted = names != nullptr;
  snprintf(s_Interfaces, sizeof s_Interfaces, "%s", names ? names : "");
}

const char* ShellyService_Interfaces(void) { return s_Restricted ? s_Interfaces : nullptr; }

int ShellyService_BrowseQuery(ShellyService* service) {
  if (!service || !service->mdnsOpen) return 0;
  int sent = 0;
  for (const char* name : {"_shelly._tcp.local", "_http._tcp.local"}) {
    int n = Mdns_Browser_Query(&service->browser, name);
    if (n > 0) sent += n;
  }
  return sent;
}

void ShellyService_AddTarget(ShellyService* service, const char* ip) {
  if (!service || !ip || !*ip || strlen(ip) >= SHELLY_IP_SIZE) return;
  if (service->targetCount >= SHELLY_TARGETS) return;
  for (int i = 0; i < service->targetCount; i++)
    if (strcmp(service->targets[i], ip) == 0) return;
  snprintf(service->targets[service->targetCount++], SHELLY_IP_SIZE, "%s", ip);
}

void ShellyService_CollectMdns(ShellyService* service) {
  if (!service || !service->mdnsOpen) return;
  int count = Mdns_Browser_Count(&service->browser);
  for (int i = 0; i < count; i++) {
    Mdns_BrowserEntry* e = Mdns_Browser_Get(&service->browser, i);
    if (!e || !e->hasIPv4) continue;
    if (!s_ContainsNoCase(e->host, "shelly") && !s_ContainsNoCase(e->instance, "shelly")) continue;
    char ip[SHELLY_IP_SIZE];
    s_FormatIPv4(e->ipv4, ip);
    ShellyService_AddTarget(service, ip);
  }
}

int ShellyService_DetectSubnets(ShellyService* service) {
  if (!service) return 0;
  ShellyInterface list[32];
  int n = (s_Source ? s_Source : s_GetIfAddrs)(list, 32);
  for (int k = 0; k < n && service->subnetCount < SHELLY_SUBNETS; k++) {
    const ShellyInterface& i = list[k];
    if (!i.ipv4 || !i.hasNetmask || !(i.flags & IFF_UP) || (i.flags & IFF_LOOPBACK) || (i.flags & IFF_POINTOPOINT))
      continue;
    if (s_Restricted && !Mdns_InterfaceListed(s_Interfaces, i.name)) continue;
    if (!s_Private(i.address)) continue;
    int first = 1, last = 254;
    if ((i.netmask >> 8) == 0xFFFFFFu) {
      first = (int)((i.address & i.netmask) & 0xFF) + 1;
      last = (int)((i.address | ~i.netmask) & 0xFF) - 1;
      if (first > last) continue;
    }
    char prefix[SHELLY_IP_SIZE];
    snprintf(prefix, sizeof prefix, "%u.%u.%u.", i.address >> 24, (i.address >> 16) & 0xFF, (i.address >> 8) & 0xFF);
    bool known = false;
    for (int j = 0; j < service->subnetCount; j++) known = known || strcmp(service->subnets[j].prefix, prefix) == 0;
    if (known) continue;
    ShellySubnet& net = service->subnets[service->subnetCount++];
    snprintf(net.prefix, sizeof net.prefix, "%s", prefix);
    net.next = first;
    net.last = last;
    net.own = (int)(i.address & 0xFF);
  }
  return service->subnetCount;
}

void ShellyService_PumpProbe(ShellyService* service) {
  if (!service) return;
  while (service->probesInFlight < SHELLY_PROBES) {
    ShellyProbe* slot = nullptr;
    for (ShellyProbe& p : service->probes)
      if (!p.inFlight) {
        slot = &p;
        break;
      }
    if (!slot) return;
    char ip[SHELLY_IP_SIZE];
    if (!s_NextAddress(service, ip)) return;
    SimpleHTTPClient_Config config;
    memset(&config, 0, sizeof config);
    snprintf(config.url, sizeof config.url, "http://%s/shelly", ip);
    config.timeout = SHELLY_PROBE_TIMEOUT_MS;
    config.quiet = 1;
    config.done = ShellyService_OnIdentify;
    config.user = slot;
    slot->service = service;
    snprintf(slot->ip, sizeof slot->ip, "%s", ip);
    SimpleHTTPClient* request = nullptr;
    if (SimpleHTTPClient_GETEx(&config, &request) != 0 || !request) continue;
    slot->request = request;
    slot->inFlight = 1;
    service->probesInFlight++;
  }
}

void ShellyService_OnIdentify(void* user, int event, SimpleHTTPClient* request) {
  if (event == SIMPLEHTTPCLIENT_EVENT_PROGRESS) return;
  ShellyProbe* slot = (ShellyProbe*)user;
  if (!slot || !slot->inFlight) return;
  ShellyService* s = slot->service;
  int code = request ? SimpleHTTPClient_GetCode(request) : 0;
  ShellyIdentity identity;
  if (event == SIMPLEHTTPCLIENT_EVENT_DONE && code >= 200 && code < 300 &&
      ShellyIdentity_Parse((const char*)Buffer_GetReadPtr(&request->response), &identity) == 0 &&
      identity.mac[0] != 0) {
    ShellyDiscovered* record = nullptr;
    for (int i = 0; i < s->discoveredCount && !record; i++)
      if (strcmp(s->discovered[i].identity.mac, identity.mac) == 0) record = &s->discovered[i];
    if (!record && s->discoveredCount < SHELLY_DISCOVERED) record = &s->discovered[s->discoveredCount++];
    if (record) {
      memset(record, 0, sizeof *record);
      snprintf(record->ip, sizeof record->ip, "%s", slot->ip);
      record->identity = identity;
      json_t* row = ShellyDescriptor_Match(&identity);
      const char* name = json_string_value(json_object_get(row, "name"));
      const char* image = json_string_value(json_object_get(row, "image"));
      snprintf(record->name, sizeof record->name, "%s", name ? name : "Shelly");
      snprintf(record->image, sizeof record->image, "%s", image ? image : "shelly_generic");
    }
  }
  slot->inFlight = 0;
  slot->request = nullptr;
  s->probesInFlight--;
}

void ShellyService_AbortProbes(ShellyService* service) {
  if (!service) return;
  for (ShellyProbe& p : service->probes) {
    if (!p.inFlight) continue;
    SimpleHTTPClient* request = p.request;
    p.inFlight = 0;
    p.request = nullptr;
    if (request) SimpleHTTPClient_Abort(request);
  }
  service->probesInFlight = 0;
}

void ShellyService_StartScan(ShellyService* service, uint64_t now) {
  if (!service) return;
  if (service->probesInFlight == 0) {
    service->discoveredCount = 0;
    service->targetCount = 0;
    service->targetCursor = 0;
  }
  service->scanning = 1;
  service->scanEnd = now + SHELLY_SCAN_MS;
  service->lastScanQuery = now;
  service->subnetCount = 0;
  service->subnetCursor = 0;
  ShellyService_DetectSubnets(service);
  ShellyService_BrowseQuery(service);
}

void ShellyService_ScanStep(ShellyService* service, uint64_t now) {
  if (!service || !service->scanning) return;
  if (now - service->lastScanQuery >= SHELLY_SCAN_QUERY_MS) {
    service->lastScanQuery = now;
    ShellyService_BrowseQuery(service);
  }
  ShellyService_CollectMdns(service);
  ShellyService_PumpProbe(service);
  if (now >= service->scanEnd && service->probesInFlight == 0 && service->targetCursor >= service->targetCount &&
      service->subnetCursor >= service->subnetCount) {
    service->scanning = 0;
    if (!service->autoScan) service->scanDone = 1;
    service->autoScan = 0;
  }
}

int ShellyService_LookupIP(const char* mac, char* out, size_t size) {
  ShellyService* s = g_ShellyService;
  if (!s || !ShellyIdentity_IsMac(mac) || !out || size == 0) return 0;
  for (int i = 0; i < s->discoveredCount; i++) {
    const ShellyDiscovered& d = s->discovered[i];
    if (d.ip[0] == 0 || strcasecmp(d.identity.mac, mac) != 0) continue;
    if (strlen(d.ip) + 1 > size) return 0;
    snprintf(out, size, "%s", d.ip);
    return 1;
  }
  return 0;
}

int ShellyService_ModelScan(void* context, json_t* request, json_t* devices, uint8_t* done) {
  ShellyService* s = (ShellyService*)context;
  if (!s) {
    if (done) *done = 1;
    return 0;
  }
  uint64_t now = SystemMonotonicMS(nullptr);
  if (!s->scanning && !s->scanDone) ShellyService_StartScan(s, now);
  size_t i;
  json_t* ip;
  json_array_foreach(json_object_get(request, "ips"), i, ip) {
    const char* text = json_string_value(ip);
    in_addr parsed;
    // Only dotted IPv4 addresses become probe URLs.
    if (!text || strlen(text) >= SHELLY_IP_SIZE || inet_pton(AF_INET, text, &parsed) != 1) continue;
    ShellyService_AddTarget(s, text);
  }
  for (int k = 0; k < s->discoveredCount && json_is_array(devices); k++) {
    const ShellyDiscovered& d = s->discovered[k];
    const ShellyIdentity& id = d.identity;
    const char* model = id.gen == 1 ? id.type : (id.app[0] ? id.app : id.model);
    json_array_append_new(devices, json_pack("{s:s, s:i, s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:b}", "mac", id.mac,
                                             "gen", (int)id.gen, "model", model, "type", id.type, "app", id.app,
                                             "profile", id.profile, "name", d.name, "image", d.image, "ip", d.ip,
                                             "vendor", "SHELLY", "auth", id.auth ? 1 : 0));
  }
  if (done) *done = s->scanning ? 0 : 1;
  if (!s->scanning && s->scanDone) s->scanDone = 0;
  return 0;
}
