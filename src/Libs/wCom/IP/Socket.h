// One non-blocking BSD socket. Every operation returns at once except
// Socket_ConnectUnixPtr; would-block is never an error.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#define SOCKET_STATE_FAILED -1
#define SOCKET_STATE_CLOSED 0     // closed or new
#define SOCKET_STATE_CONNECTING 1  // connect started, its result not awaited
#define SOCKET_STATE_IN_USE 2

struct Socket {
  int fd;         // -1 when closed
  int32_t state;  // SOCKET_STATE_*
  struct sockaddr_storage peer;  // 128 bytes of socket address
  socklen_t peerLength;          // 0: no address
  uint8_t peerClosed;            // a recv gave 0 bytes for a non-empty buffer: the peer ended its stream
};

// fd >= 0: adopt the descriptor (state 2, no address). Else create an IPv4 socket
// of the type and protocol, make it non-blocking, start a connect to address
// (host order) and port and set state 1. 0; -1 the socket could not be created.
int Socket_Initialize(Socket* socket, int type, int protocol, uint32_t address, uint16_t port, int fd);
// The same for any family; an address of length 0 or longer than 128 bytes means no connect (state 2).
int Socket_InitializeAddr(Socket* socket, int family, int type, int protocol, const struct sockaddr* address,
                          socklen_t length, int fd);
// Allocate and initialise: 0; -1 no memory; -2 failed (nothing allocated stays).
int Socket_InitializePtr(Socket** out, int type, int protocol, uint32_t address, uint16_t port, int fd);
int Socket_InitializeAddrPtr(Socket** out, int family, int type, int protocol, const struct sockaddr* address,
                             socklen_t length, int fd);

// One recv: bytes read (0 also when the peer has closed, which sets peerClosed);
// 0 when it would block; -1 on any other error (state -1) or without a descriptor.
int Socket_Read(Socket* socket, uint8_t* buffer, uint32_t capacity);
// One send without SIGPIPE: bytes accepted; 0 when it would block; -1 on any
// other error (state -1) or without a descriptor.
int Socket_Write(Socket* socket, const uint8_t* data, uint32_t length);

// Close the descriptor, state 0; 1.
int Socket_Disconnect(Socket* socket);
void Socket_Dispose(Socket* socket);
void Socket_DisposePtr(Socket** socket);  // also frees and clears the pointer

// Blocking connect to a Unix-domain path (at most 107 characters), then
// non-blocking. 0; -1 no path, no out pointer or path too long; -2 no socket;
// -3 connect failed; -4 no memory.
int Socket_ConnectUnixPtr(const char* path, int type, Socket** out);

// The address as text in one shared 128-byte buffer (valid until the next call):
// dotted IPv4, IPv6 text, the Unix path or "unix:unnamed", else "unknown".
// length 0 takes the family's full size.
const char* Socket_PeerString(const struct sockaddr* address, socklen_t length);

int Socket_GetFD(const Socket* socket);  // -1 without a socket

// 1 when a connect that was started has finished (writable, no pending error),
// 0 still under way, -1 failed (the pending error in *error when not NULL).
int Socket_ConnectResult(Socket* socket, int* error);
