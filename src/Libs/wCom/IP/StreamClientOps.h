// The call shape shared by the stream clients (TCPClient, UDPClient, TLSClient),
// so that the cloud stream link, the HTTP client or a logic block's byte carrier
// runs over any of them. Every operation takes the user pointer first.
#pragma once

#include <cstdint>

#define STREAMCLIENT_CONNECT_READY 0
#define STREAMCLIENT_CONNECT_CLOSED 1  // the link treats it as a closed stream (none of ours gives it)
#define STREAMCLIENT_CONNECT_PENDING 2  // call again later
#define STREAMCLIENT_CONNECT_FAILED 3

struct StreamClientOps {
  void* user;
  int (*Connect)(void* user);                                      // STREAMCLIENT_CONNECT_*
  int (*Read)(void* user, uint8_t* buffer, uint32_t capacity);     // bytes; 0 nothing waiting; < 0 error
  int (*Write)(void* user, const uint8_t* data, uint32_t length);  // bytes taken; 0 not now; < 0 error
  void* reserved;
  void (*StateHook)(void* user, uint64_t now);  // called by the stream link after each work step; may be NULL
  int (*Disconnect)(void* user);                // closes; 1
  uint8_t bulk;                                 // large reads and writes per step (set for TCP)
  // 1 once the peer has ended the stream (TCP FIN, TLS close-notify), else 0.
  // Read keeps giving 0 for a closed peer; this tells the end of a body sent
  // until the close from a pause. May be NULL.
  int (*PeerClosed)(void* user);
  // Disconnects and frees the client record behind user. May be NULL.
  void (*Dispose)(void* user);
};
