// wComDevice: an addressable endpoint on a transport, with its device id and
// network id.
//
// STAND-IN: this file holds only what the transport calls (initialisation, the
// producer and receiver calls, the work step, the clean-up) and the record
// fields it reads. Sessions, segmented transfers and the "Discover" and "Sign"
// answers come with the device endpoint component, which replaces this file.
// Until then a device produces and takes messages only through its own upward
// hooks.
#pragma once

#include <cstdint>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLayer.h"

struct wComTransport;

struct wComDevice {
  uint8_t removal;  // the transport cleans up, unlists and frees a flagged device in its next work step
  wComTransport* transport;
  ComValue network;
  ComValue id;
  // Own upward hooks: a producer asked for messages and a consumer for
  // messages of the non-service types.
  wComLayerHooks hooks;
};

// A new device: id and network copied when given; without an id a random
// version-4 UUID. 0; -1 no memory.
int wComDevice_InitializePtr(wComTransport* transport, const ComValue* id, const ComValue* network,
                             wComDevice** out);
// The own NextMessage hook; a produced message gets the device's id as src and
// its network: 1 produced, else 0.
int wComDevice_NextMessage(wComDevice* device, ComMessage* message, uint64_t now);
// Service types: 0. Others: the own MessageReceived hook's result, 0 without one.
int wComDevice_MessageReceived(wComDevice* device, ComMessage* message, uint64_t now);
void wComDevice_Work(wComDevice* device, uint64_t now);  // nothing to do yet
void wComDevice_Cleanup(wComDevice* device);             // clears the removal flag
