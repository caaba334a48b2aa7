// The joints of a messaging stack and the frame format every link shares.
//
// A stack is built bottom to top: link, network layer, transport (with the
// message bus between them on the cloud path). Each layer holds one
// wComLayerHooks record that the code building the stack fills: the upward part
// reaches the layer above, the downward part the layer below. Every layer offers
// the same three hook-shaped functions, whose first argument is the layer's own
// record as a void pointer:
//   NextMessage(self, message, now): the layer below asks for the next message;
//     the caller provides the body (and may preset proto); 1 produced, else 0.
//   MessageReceived(self, message, now): the layer below passes a received
//     message, lent for the call; 1 taken, 0 or negative otherwise.
//   GetMaxSize(self, message): body bytes this layer and those below can carry.
//
// Frame (all multi-byte fields big-endian):
//   0     kind: 0xFF data, 0xAA keep-alive, 0xAB handshake request, 0xAC confirmation
//   1..2  body length L
//   3..4  CRC-16/X-25 of bytes 0 to 2
//   5..   L body bytes (one network-layer message)
//   then  CRC-16/X-25 of the body, absent when L is 0
#pragma once

#include <cstdint>

struct ComMessage;

typedef int (*wComLayer_NextMessageFn)(void* self, ComMessage* message, uint64_t now);
typedef int (*wComLayer_MessageReceivedFn)(void* self, ComMessage* message, uint64_t now);
typedef int32_t (*wComLayer_GetMaxSizeFn)(void* self, ComMessage* message);

struct wComLayerHooks {
  // upward part: the layer above
  void* upper;
  wComLayer_NextMessageFn NextMessage;
  wComLayer_MessageReceivedFn MessageReceived;
  uintptr_t reserved;  // kept zero
  // downward part: the layer below
  void* lower;
  wComLayer_GetMaxSizeFn GetMaxSize;
};

// Largest frame body of every link.
inline constexpr uint32_t ComMessage_MAX_SIZE = 500;

inline constexpr uint8_t wComFrame_KIND_DATA = 0xFF;
inline constexpr uint8_t wComFrame_KIND_KEEPALIVE = 0xAA;
inline constexpr uint8_t wComFrame_KIND_HANDSHAKE = 0xAB;
inline constexpr uint8_t wComFrame_KIND_CONFIRM = 0xAC;
inline constexpr uint32_t wComFrame_HEADER_SIZE = 5;
inline constexpr uint32_t wComFrame_CRC_SIZE = 2;
inline constexpr uint32_t wComFrame_MAX_SIZE = wComFrame_HEADER_SIZE + ComMessage_MAX_SIZE + wComFrame_CRC_SIZE;

inline constexpr bool wComFrame_IsKind(uint8_t byte) {
  return byte == wComFrame_KIND_DATA || byte == wComFrame_KIND_KEEPALIVE || byte == wComFrame_KIND_HANDSHAKE ||
         byte == wComFrame_KIND_CONFIRM;
}
