// Stand-in of the device endpoint: see wComDevice.h.
#include "wCom/Communication/wComDevice.h"

#include <cstring>

#include "WAllocator.h"
#include "uuid.h"

int wComDevice_InitializePtr(wComTransport* transport, const ComValue* id, const ComValue* network,
                             wComDevice** out) {
  *out = nullptr;
  wComDevice* device = static_cast<wComDevice*>(WAllocator_Calloc(sizeof(wComDevice)));
  if (!device) return -1;
  device->transport = transport;
  ComValue_Clear(&device->network);
  ComValue_Clear(&device->id);
  if (network) device->network = *network;
  if (id && id->type != ComValue_Type_NONE) {
    device->id = *id;
  } else {
    uuid u;
    uuid_Generate(&u);
    uint8_t bytes[16];
    uuid_Export(bytes, &u);
    ComValue_SetUUID(&device->id, bytes);
  }
  *out = device;
  return 0;
}

int wComDevice_NextMessage(wComDevice* device, ComMessage* message, uint64_t now) {
  if (!device->hooks.NextMessage || device->hooks.NextMessage(device->hooks.upper, message, now) != 1) return 0;
  message->src = device->id;
  message->network = device->network;
  return 1;
}

int wComDevice_MessageReceived(wComDevice* device, ComMessage* message, uint64_t now) {
  switch (message->type) {
    case ComMessage_Type_Service:
    case ComMessage_Type_ServiceRequest:
    case ComMessage_Type_ServiceResponse:
    case ComMessage_Type_ConfirmServiceResponse:
      return 0;
    default:
      break;
  }
  if (!device->hooks.MessageReceived) return 0;
  return device->hooks.MessageReceived(device->hooks.upper, message, now);
}

void wComDevice_Work(wComDevice* device, uint64_t now) {
  (void)device;
  (void)now;
}

void wComDevice_Cleanup(wComDevice* device) { device->removal = 0; }
