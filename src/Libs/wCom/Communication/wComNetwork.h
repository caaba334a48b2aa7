// wComNetwork: the network layer on every link. Outgoing, it asks the layer
// above for the next message and writes the message header and body into the
// link's frame body; incoming, it parses the header into the message and passes
// it up. It also applies the "UTC" service message with which a peer sets the
// wall clock.
//
// Header (multi-byte fields big-endian):
//   0  version 1
//   1  presence bits: 0 id, 1 sequence (always), 2 network, 3 src, 4 dst,
//      5 function, 6 channel, 7 method
//   2  flags: 0 segment part follows, 1 high speed, 2 cryptography part follows
//   3  hops + 1
//   4  message type, 5 protocol type, 6 content kind (0 to 2)
//   7  the present values in that order, each a ComValue in byte form
//   .. segment part: segment id (byte form), address (u32), size (u32)
//   .. cryptography part: 1, then bits 0 RSA signed, 1 RSA encrypted, 2 AES encrypted
//   .. the body, to the end of the frame body
#pragma once

#include <cstdint>

#include "LogWindow.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLayer.h"

struct wComNetworkUTCStats {
  uint32_t count;     // "UTC" messages applied since the statistics were last taken
  int64_t lastOffset;  // ms, local wall clock minus received time
  int64_t minOffset;
  int64_t maxOffset;
  uint64_t lastTime;  // monotonic ms of the last one
};

struct wComNetwork {
  wComLayerHooks hooks;
  uint8_t printLevel;  // 3: print every outgoing message but Service ones; 4 and above: every one
  uint8_t acceptUTC;   // 1 at start
  wComNetworkUTCStats utc;
  LogWindow implausibleUTC;  // "UTC" times refused as implausible
};

// "UTC" times taken at all: from the day this program was built up to the
// year 2200 (ms since 1970); a time outside is ignored.
extern const uint64_t wComNetwork_UTC_EARLIEST_MS;
inline constexpr uint64_t wComNetwork_UTC_LATEST_MS = 7258118400000ULL;  // 2200-01-01T00:00:00Z

int wComNetwork_Initialize(wComNetwork* network);      // 0
int wComNetwork_InitializePtr(wComNetwork** network);  // 0; -1 no memory; -2 initialisation failed
// Layer hook (self: the network): builds the next message from above into the
// link's message: 1 when one was built, else 0.
int wComNetwork_NextMessage(void* network, ComMessage* message, uint64_t now);
// Layer hook: parses the header at the body's read position. 1 taken, 0 not
// taken (version 0, or the layer above refused), negative for a bad header:
//  -1 no presence and flags bytes, -2 no hops, type, proto and content bytes,
//  -3 content above 2, -4 id, -5 sequence, -6 network, -7 src, -8 dst,
//  -9 function, -10 channel, -11 method, -12 segment id, -13 segment address,
//  -14 segment size, -15 no cryptography version, -16 cryptography version not 1,
//  -17 no cryptography bits, -18 cryptography bits 3 to 7 set.
// The read position is left after the header.
int wComNetwork_MessageReceived(void* network, ComMessage* message, uint64_t now);
// Layer hook: the downward hook's size (500 without one) minus the header size, never below 0.
int32_t wComNetwork_GetMaxSize(void* network, ComMessage* message);
// Bytes the header of this message takes. Gives a message without a sequence the sequence UI64 0.
int32_t wComNetwork_GetHeaderSize(ComMessage* message);
// Header fields of from copied to to, then header and body appended to to's
// body: 0; a failing append: -1 id, -2 sequence, -3 network, -6 src, -7 dst,
// -4 function, -5 channel, -8 method, -9 segment id, -10 segment address,
// -11 segment size, -12 cryptography version, -13 cryptography bits, -14 body
// (the message is printed), -15 the seven fixed bytes.
int wComNetwork_BuildMessage(wComNetwork* network, ComMessage* to, ComMessage* from);
// Copies the UTC statistics to out and resets the count to 0.
void wComNetwork_TakeUTCStats(wComNetwork* network, wComNetworkUTCStats* out);
void wComNetwork_Dispose(wComNetwork* network);      // holds nothing
void wComNetwork_DisposePtr(wComNetwork** network);  // frees the record, nulls the pointer
