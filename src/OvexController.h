// The controller application that the program entry runs: it prepares the
// device, starts the core and brings up the feature components.
#pragma once

#include <cstdint>

#include "Button.h"

#define OVEXCONTROLLER_SERVICE_UUID "b3c99a29-8a48-4cd1-8236-475447509b44"
#define OVEXCONTROLLER_LED0_GPIO 22
#define OVEXCONTROLLER_LED1_GPIO 18
#define OVEXCONTROLLER_LED2_GPIO 23
#define OVEXCONTROLLER_BUTTON_GPIO 24  // active low
#define OVEXCONTROLLER_BUTTON_RELEASE_MS 500
#define OVEXCONTROLLER_TRIGGER_POLL_MS 250

// 0, -1 when the controller's service could not be registered; ends the process
// with status 1 without a MAC address. The registry's first round runs the
// service's start slot, which brings up the feature components.
int OvexController_Init(void);
int OvexController_DaemonWork(void);  // one core pass; 2 when the core asks for a restart, else 0
void OvexController_Dispose(void);
void OvexController_SimulateButtonPress(void);

// SIOCGIFHWADDR of an interface (name cut to 15 characters); 0, -1.
int get_mac_address(const char* name, uint8_t out[6]);
// The interface of the first default route in /proc/net/route; 0, -1.
int get_default_route_interface(char out[16]);
// The same from a route table in that file's format (tests give their own).
int get_default_route_interface_from(const char* routeFile, char out[16]);
int get_mac_default_route(uint8_t out[6]);

// The interface whose MAC address forms the device id: "eth0" on the device; a
// development build may name another one with OVEX_MAC_INTERFACE.
const char* OvexController_MacInterface(void);

struct Service;

// The controller's own service and its user button (GPIO 24, active low).
struct OvexControllerState {
  Service* service;
  Button button;
};
extern OvexControllerState g_OvexController;

// The controller service's slots.
int OvexController_Start(void* ctx);
int OvexController_Work(void* ctx, uint64_t now);
int OvexController_Stop(void* ctx);
void OvexController_ButtonEvent(void* user, int clicks, uint64_t firstPressMs);
// The software-update start hook and the download's completion.
int OvexController_OTAStart(const char* url, const uint8_t md5[16]);
