// Networked relays as virtual devices of the model "SHELLY", and the service
// "Shelly" that owns the model, the mDNS browser and the discovery scan (mDNS
// browse and a sweep of the local /24 subnets, each host asked for "/shelly").
//
// A device finds its relay's address by MAC in mDNS answers and scan results,
// confirms every new address with "/shelly" before it sends anything there,
// polls its status legs and turns newly written values of its command legs into
// GETs of the catalog's URL templates. Every open request is kept and aborted
// when its device or the service goes.
//
// Log tag "Shelly".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "Services/Services.h"
#include "Shelly/ShellyDescriptor.h"
#include "VirtualDevice/VirtualManager.h"
#include "wCom/HTTP/SimpleHTTPClient.h"
#include "wCom/Mdns/Mdns_Browser.h"

#define SHELLY_SERVICE_UUID "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088"
#define SHELLY_MODEL_ID "SHELLY"

#define SHELLY_PROBES 24
#define SHELLY_TARGETS 320
#define SHELLY_SUBNETS 8
#define SHELLY_DISCOVERED 64
#define SHELLY_IP_SIZE 16  // 15 characters and the NUL
#define SHELLY_SCAN_MS 25000
#define SHELLY_SCAN_QUERY_MS 1000
#define SHELLY_IDLE_QUERY_MS 30000
#define SHELLY_PROBE_TIMEOUT_MS 600
#define SHELLY_AUTOSCAN_MS 300000

#define SHELLY_LEGS 32
#define SHELLY_PENDING 48  // open requests of one device
#define SHELLY_REQUEST_TIMEOUT_MS 2000
#define SHELLY_LOOKUP_MS 60000
#define SHELLY_NO_IP_WARNING_MS 60000
#define SHELLY_VERIFY_MS 300000
#define SHELLY_VERIFY_RETRY_MS 10000  // an address not yet confirmed is asked again this soon
#define SHELLY_URL_MAX 319
#define SHELLY_PATH_MAX 255

// ---- discovery ----

struct ShellyService;

struct ShellyProbe {
  char ip[SHELLY_IP_SIZE];
  uint8_t inFlight;
  SimpleHTTPClient* request;  // while in flight
  ShellyService* service;
};

struct ShellySubnet {
  char prefix[SHELLY_IP_SIZE];  // "a.b.c."
  int32_t next, last, own;
};

struct ShellyDiscovered {
  char ip[SHELLY_IP_SIZE];
  ShellyIdentity identity;
  char name[64];
  char image[40];
};

// One interface address as the subnet finder sees it (addresses in host order).
struct ShellyInterface {
  char name[32];
  uint32_t flags;  // IFF_*
  uint8_t ipv4;
  uint8_t hasNetmask;
  uint32_t address;
  uint32_t netmask;
};
// Fills at most max interfaces: their number, negative on failure.
typedef int (*ShellyInterfaceSource)(ShellyInterface* out, int max);
void ShellyService_SetInterfaceSource(ShellyInterfaceSource source);  // NULL: getifaddrs
// The discovery interfaces: comma-separated names, or NULL for every interface.
// The controller gives a build other than the device build the setting
// "shelly-interfaces" (no interface when absent).
void ShellyService_SetInterfaces(const char* names);
const char* ShellyService_Interfaces(void);  // the names set, NULL for every interface

struct ShellyService {
  Service* service;
  VirtualModel* model;
  Mdns_Browser browser;
  uint8_t mdnsOpen;
  uint8_t scanning;
  uint8_t scanDone;
  uint8_t autoScan;
  uint64_t scanEnd;
  uint64_t lastScanQuery;
  uint64_t lastIdleQuery;
  ShellyProbe probes[SHELLY_PROBES];
  int32_t probesInFlight;
  char targets[SHELLY_TARGETS][SHELLY_IP_SIZE];
  int32_t targetCount, targetCursor;
  ShellySubnet subnets[SHELLY_SUBNETS];
  int32_t subnetCount, subnetCursor;
  ShellyDiscovered discovered[SHELLY_DISCOVERED];
  int32_t discoveredCount;
  uint64_t nextAutoScan;
};
extern ShellyService* g_ShellyService;

int ShellyService_BrowseQuery(ShellyService* service);  // the datagrams sent
void ShellyService_CollectMdns(ShellyService* service);
void ShellyService_AddTarget(ShellyService* service, const char* ip);  // ignored when listed or full
void ShellyService_PumpProbe(ShellyService* service);
void ShellyService_OnIdentify(void* user, int event, SimpleHTTPClient* request);
int ShellyService_DetectSubnets(ShellyService* service);  // the subnets now known
void ShellyService_StartScan(ShellyService* service, uint64_t now);
void ShellyService_ScanStep(ShellyService* service, uint64_t now);
// 1 with the address of the discovered record of that MAC (12 hexadecimal digits).
int ShellyService_LookupIP(const char* mac, char* out, size_t size);
int ShellyService_ModelScan(void* context, json_t* request, json_t* devices, uint8_t* done);  // 0
void ShellyService_AbortProbes(ShellyService* service);

// ---- devices ----

struct ShellyDevice;

struct ShellyLeg {
  ShellyDevice* owner;
  VirtualPoint* point;
  uint8_t isOut;
  char* setTemplate;  // own copies (the catalog is released when the service stops)
  char* pollPath;
  char* valuePath;
  uint8_t type;
  uint32_t interval;
  uint64_t nextPoll;
  uint8_t polling;  // a poll is open
};

// An open request of a device; its completion arrives with this as user data.
struct ShellyPending {
  ShellyDevice* device;
  SimpleHTTPClient* request;  // NULL: free slot
  int32_t leg;                // -1 for a verification
};

struct ShellyDevice {
  VirtualDevice* device;
  char mac[13];
  int32_t gen;
  uint8_t authenticate;
  char user[64];
  char password[64];
  char ip[SHELLY_IP_SIZE];
  uint8_t verified;  // "/shelly" at ip answered with this MAC
  char rejected[SHELLY_IP_SIZE];  // answered with another MAC: not taken again before rejectedUntil
  uint64_t rejectedUntil;
  uint64_t nextLookup;
  uint64_t nextNoIpWarning;
  int32_t failures;
  uint64_t nextVerify;
  ShellyLeg legs[SHELLY_LEGS];
  int32_t legCount;
  ShellyPending pending[SHELLY_PENDING];
};

int Shelly_Register(void);  // 0; -1 the model could not be registered
VirtualModel* Shelly_Model(void);
int Shelly_Create(VirtualModel* model, void* context, json_t* data, VirtualDevice* device);  // 0; -1 no memory
int Shelly_Destroy(void* context, const char* deviceId);  // 0; -1 no such device
void ShellyDevice_Free(ShellyDevice* record);  // aborts its open requests, frees its legs and the record
// Frees the record of every "SHELLY" device (the device manager frees devices
// without calling a model slot).
void Shelly_FreeRecords(void);

int ShellyDevice_AddLeg(ShellyDevice* record, const char* name, uint8_t isOut, json_t* source);  // 0; -1
void ShellyDevice_Work(ShellyDevice* record, Mdns_Browser* browser, uint64_t now);
void ShellyDevice_StoreIP(ShellyDevice* record, const char* ip, uint64_t now);
int ShellyDevice_HttpGet(ShellyDevice* record, const char* url, int32_t leg, SimpleHTTPClient_DoneCallback done);
void ShellyDevice_OnPollDone(void* user, int event, SimpleHTTPClient* request);
void ShellyDevice_OnControlDone(void* user, int event, SimpleHTTPClient* request);
void ShellyDevice_OnVerifyDone(void* user, int event, SimpleHTTPClient* request);
int ShellyDevice_IsUnresolved(const ShellyDevice* record);

// ---- the service ----

int ShellyService_Initialize(void);  // 0; 1 exists; -1 no memory; -2 not registered
void ShellyService_Dispose(void);
int ShellyService_Start(void* context);
int ShellyService_Stop(void* context);
int ShellyService_Work(void* context, uint64_t now);
