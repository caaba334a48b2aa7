// CloudCentral: the local cloud's central server, a device of the hosted
// transport with the session function "STRING(Central)", channel "UI8(0)".
//   "Heartbeat" Request [1][16-byte digest] -> Response [1][0][1 when the digest
//     differs from that of the last "Data" accepted from the sender, else 0]
//   "Data" Ack [1][16-byte digest][JSON text][NUL]: accepted when the digest is
//     the MD5 of the text and the text is JSON (the transport confirms the Ack)
// Every heartbeat and data message is printed as a line on standard output.
#pragma once

#include <cstdint>

#include "LinkedList.h"
#include "wCom/Communication/ComMessage.h"

struct wComDevice;
struct wComSession;
struct wComTransport;
struct Buffer;

inline constexpr uint32_t CloudCentral_MAX_DEVICES = 256;

// The digest of the last data accepted from one device.
struct CloudCentralDevice {
  ComValue src;
  uint8_t digest[16];
};

struct CloudCentral {
  ComValue id;
  ComValue network;
  wComDevice* device;
  wComSession* session;
  LinkedList devices;  // CloudCentralDevice*, owned
  uint32_t heartbeats;
  uint32_t data;
};

// Body parsers: 0; -1 version not 1; -2 short. Data: *text into the body,
// *length without the NUL; -3 the text does not end in a NUL.
int CloudCentral_ParseHeartbeat(Buffer* body, uint8_t digest[16]);
int CloudCentral_ParseData(Buffer* body, uint8_t digest[16], const char** text, uint32_t* length);

// 0; -1 device; -2 session.
int CloudCentral_Initialize(CloudCentral* central, wComTransport* transport, const ComValue* id,
                            const ComValue* network);
void CloudCentral_Dispose(CloudCentral* central);
