// The framework core: its single state record, start-up and disposal, the work
// step that is one pass of the main loop, and the configuration file with its
// accessors. Other components read the fields marked shared directly; changes go
// through the functions below.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "DeviceType.h"
#include "EventHooks.h"
#include "Quellix/I2C.h"
#include "uuid.h"
#include "wCom/Communication/ComID.h"
#include "wCom/Communication/ComValue.h"

struct CloudClientTiming;

#define OVEXCORE_CONFIG_FILE "config.json"
#define OVEXCORE_DEFAULT_TZ "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00"
#define OVEXCORE_DEFAULT_ROUTER_PORT 8080
#define OVEXCORE_KEY_SET_ASIDE_COPIES 3

struct Button;
struct CloudClientNetwork;
struct CloudClientSession;
struct wComSession;

struct OvexCoreState {
  ComID deviceId;          // shared: prefix from the device type, number = "index", hardware address = MAC
  ComValue networkId;      // shared: UUID, mirrors "network"
  json_t* config;          // shared: the parsed config.json, owned by the core
  wComSession* coreSession;  // shared: the core cloud session; components spawn theirs from it
  CloudClientSession* coreCloudSession;
  CloudClientNetwork* homeNetwork;  // the network whose id is the device id
  CloudClientSession* homeCoreSession;
  uint8_t restart;          // shared: set once the restart deadline has passed
  uint8_t updateCheckDone;  // cancels the one-time central data rebuild
  uint64_t updateCheckDue;  // monotonic ms, start + 30000
  uint8_t accessChanged;    // the next work step rebuilds the central data record
  uint8_t timezoneApplied;  // shared: the configured time zone is in force
  uint8_t shuttingDown;
  uint64_t restartDeadline;  // monotonic ms; 0 = none
  uint32_t publicIPv4;       // published in the central data record; nothing sets it
  Button* button;            // the registered user button or NULL
  EventHooks hooks;          // raised by the core session's event handler
};

extern OvexCoreState g_OvexCore;

// Calls into components that later work builds. Each is an explicit empty hook
// until its component fills it in; the core skips a NULL entry. Dispose clears
// them. The DNS and NTP clients stay behind their hooks as the one place where
// start-up reaches real networks, which tests leave out.
struct OvexCoreHooks {
  void (*initNetworkClients)(void);     // step 6: the DNS and NTP clients
  void (*disposeNetworkClients)(void);  // NTP, then DNS: after the cloud client, before the schedulers
};
extern OvexCoreHooks g_OvexCoreHooks;

// Start-up in a fixed order; every step logs its own failure and start-up goes
// on. mac points to six bytes or is NULL; the name is not used; 0. The cloud
// router comes from the command line: "rp-router" (empty: the build's default
// host) and "rp-router-port" (empty: 8080).
int OvexCore_Init(const uint8_t* mac, const char* name);
void OvexCore_Dispose(void);  // the reverse; ends with g_OvexCoreHooks cleared
// The router port of a "rp-router-port" text: 8080 when empty, else atoi kept as 16 bits.
uint16_t OvexCore_RouterPort(const char* text);
// The cloud link's times from the command-line texts of "rp-cloud-watchdog-ms"
// (the watchdog's up, silent and failing thresholds) and "rp-cloud-backoff-ms"
// (the first forced-reconnect back-off; its cap is ten times it), over *timing.
// An empty text keeps the value. 0; -1 a text that is not a whole number of
// 1 to 86400000 ms (that value is kept).
int OvexCore_CloudTiming(const char* watchdog, const char* backoff, CloudClientTiming* timing);
uint64_t OvexCore_Work(void);  // one pass; the monotonic time of the pass

void OvexCore_Reboot(uint64_t delayMs, int reason);  // restart deadline = now + delay
void OvexCore_OnAccessChanged(void);
void OvexCore_CheckOTA(void);
void OvexCore_Shutdown(void);
// The user button: its work runs in every pass, the UnsafeMode window listens to it.
int OvexCore_RegisterButton(Button* button);    // 0; -1 NULL; -2 another one registered; -3 not attached
int OvexCore_UnregisterButton(Button* button);  // 0; -1 NULL; -2 not the registered one
int OvixCore_FactoryReset(void);                // removes everything in the data folder; 0

// The device key pair, named by the device id text: loads and unlocks it, or
// generates a new one (see OvexCore_Key.cpp). 0 a usable key; -1 no wrap key;
// -2 the key file could not be read, or a held key file is missing (no key
// this run, nothing generated);
// -3..-10 generation failed, or a lost certificate could not be made again;
// -7 the certificate could not be read (left as it is); -11 unexpected
// wrap-key result.
int OvexCore_InitializeKey(void);
// Identity files that exist elsewhere (an older installation's copy) but could
// not be brought into place: while held, their absence is not a first start and
// nothing is generated in their place. The key step then starts without a
// device key (-2), the owner record fails closed (OwnerTrust_HoldFreshRecord).
// Set before OvexCore_Init; OvexCore_Dispose clears it.
enum OvexCoreIdentity : unsigned {
  OvexCoreIdentity_WrapKey = 1u << 0,
  OvexCoreIdentity_DeviceKey = 1u << 1,
  OvexCoreIdentity_OwnerRecord = 1u << 2,
};
void OvexCore_HoldIdentity(unsigned kinds);  // OvexCoreIdentity bits
unsigned OvexCore_HeldIdentity(void);
// Moves an unreadable key file aside as "<path>.bad.1", keeping the last
// OVEXCORE_KEY_SET_ASIDE_COPIES copies (".bad.1" newest); paths of 256
// characters or more are left alone.
void OvexCore_SetAsideKeyFile(const char* path);
void OvexCore_SetAsideKeyFiles(const char* idText);  // the private, then the public key file
// The auth client saved a certificate anew (g_Auth_Client_CertSaved): when it is
// the device's own and attestation does not hold yet, attestation is checked again.
void OvexCore_OnCertSaved(const uuid* id);

// Forms the device id from the device type, the index and the MAC (NULL: the
// last six bytes of the device type).
void OvexCore_FormDeviceId(ComID* id, const uint8_t* mac, uint16_t index);

// Applies a time-zone rule with tzset. A value that would make the C library read
// a file outside the zone database (an absolute path, with or without ':', or one
// holding "..") is replaced by the default rule with a WRN line. Every caller of
// tzset goes through here. 0 applied as given, 1 the default was applied.
int OvexCore_ApplyTimeZone(const char* tz);
// 1 when tz names no file outside the zone database; 0 otherwise (NULL too).
int OvexCore_TimeZoneAcceptable(const char* tz);

// The configuration file.
int OvexCore_ReadConfig(json_t** json);           // a new reference (loads first when none); 0
int OvexCore_WriteConfig(json_t* json);           // 0; -1 no configuration; -2 not written
int OvexCore_UpdateConfig(json_t* json);          // merge into a copy and write; -1 NULL
int OvexCore_SetLogLevel(int level);              // 0; -1 out of range; -3 no JSON; else the write's result
int OvexCore_SetNetworkId(const uint8_t* uuid16);  // 0; -1 NULL or nil; -3 no JSON; else the write's result
int OvexCore_LoadConfig(void);                     // the start-up read; 0

// JSON allocation, installed in jansson at start-up.
void* Jansson_config_malloc(size_t size);
void Jansson_config_free(void* pointer);

// Placeholders where a platform would drive pins (the bit-banged I2C code calls
// and reads them): nothing happens, 0 comes back.
void g_OC_PlaceHolder_Function_VOID(void);
char g_OC_PlaceHolder_Function_CHAR(void);
int g_OC_PlaceHolder_Function_INT(void);
extern int g_OC_PlaceHolder_Value_INT;
extern const I2CLines g_OC_I2CLines;  // the software I2C master's lines bound to the placeholders
