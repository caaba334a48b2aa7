// Non-blocking BSD sockets.
#include "wCom/IP/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "WAllocator.h"

static char s_PeerText[128];

static int s_SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

static void s_Clear(Socket* socket) {
  memset(socket, 0, sizeof *socket);
  socket->fd = -1;
}

int Socket_InitializeAddr(Socket* socket, int family, int type, int protocol, const struct sockaddr* address,
                          socklen_t length, int fd) {
  if (!socket) return -1;
  s_Clear(socket);
  if (fd >= 0) {
    socket->fd = fd;
    socket->state = SOCKET_STATE_IN_USE;
    return 0;
  }
  int made = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (made < 0) return -1;
  if (s_SetNonBlocking(made) != 0) {
    close(made);
    return -1;
  }
  socket->fd = made;
  // The links' frames are small and interactive: without this each waits for
  // the peer's delayed acknowledgement of the one before.
  if ((family == AF_INET || family == AF_INET6) && type == SOCK_STREAM) {
    int on = 1;
    setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  if (!address || length == 0 || length > sizeof socket->peer) {
    socket->state = SOCKET_STATE_IN_USE;
    return 0;
  }
  memcpy(&socket->peer, address, length);
  socket->peerLength = length;
  // The result is not awaited: a refused peer shows as an error of the first read or write.
  if (connect(made, address, length) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
    socket->state = SOCKET_STATE_FAILED;
    return 0;
  }
  socket->state = SOCKET_STATE_CONNECTING;
  return 0;
}

int Socket_Initialize(Socket* socket, int type, int protocol, uint32_t address, uint16_t port, int fd) {
  struct sockaddr_in peer;
  memset(&peer, 0, sizeof peer);
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  return Socket_InitializeAddr(socket, AF_INET, type, protocol, (const struct sockaddr*)&peer, sizeof peer, fd);
}

int Socket_InitializeAddrPtr(Socket** out, int family, int type, int protocol, const struct sockaddr* address,
                             socklen_t length, int fd) {
  if (!out) return -1;
  *out = nullptr;
  Socket* socket = (Socket*)WAllocator_Calloc(sizeof(Socket));
  if (!socket) return -1;
  if (Socket_InitializeAddr(socket, family, type, protocol, address, length, fd) != 0) {
    WAllocator_Free(socket);
    return -2;
  }
  *out = socket;
  return 0;
}

int Socket_InitializePtr(Socket** out, int type, int protocol, uint32_t address, uint16_t port, int fd) {
  struct sockaddr_in peer;
  memset(&peer, 0, sizeof peer);
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  return Socket_InitializeAddrPtr(out, AF_INET, type, protocol, (const struct sockaddr*)&peer, sizeof peer, fd);
}

static int s_WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int Socket_Read(Socket* socket, uint8_t* buffer, uint32_t capacity) {
  if (!socket || socket->fd < 0) return -1;
  ssize_t n = recv(socket->fd, buffer, capacity, 0);
  if (n > 0) {
    socket->state = SOCKET_STATE_IN_USE;
    return (int)n;
  }
  if (n == 0) {
    // A datagram socket delivers empty datagrams; only a stream ends this way.
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (capacity > 0 && getsockopt(socket->fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM)
      socket->peerClosed = 1;
    return 0;
  }
  if (s_WouldBlock(errno)) return 0;
  // A connect still under way reports ENOTCONN on Linux before it completes.
  if (errno == ENOTCONN && socket->state == SOCKET_STATE_CONNECTING) return 0;
  socket->state = SOCKET_STATE_FAILED;
  return -1;
}

int Socket_Write(Socket* socket, const uint8_t* data, uint32_t length) {
  if (!socket || socket->fd < 0) return -1;
  if (length == 0) return 0;
  ssize_t n = send(socket->fd, data, length, MSG_NOSIGNAL);
  if (n >= 0) {
    socket->state = SOCKET_STATE_IN_USE;
    return (int)n;
  }
  if (s_WouldBlock(errno)) return 0;
  socket->state = SOCKET_STATE_FAILED;
  return -1;
}

int Socket_Disconnect(Socket* socket) {
  if (!socket) return 1;
  if (socket->fd >= 0) close(socket->fd);
  socket->fd = -1;
  socket->state = SOCKET_STATE_CLOSED;
  return 1;
}

void Socket_Dispose(Socket* socket) { Socket_Disconnect(socket); }

void Socket_DisposePtr(Socket** socket) {
  if (!socket || !*socket) return;
  Socket_Dispose(*socket);
  WAllocator_Free(*socket);
  *socket = nullptr;
}

int Socket_ConnectUnixPtr(const char* path, int type, Socket** out) {
  if (!path || !out) return -1;
  size_t length = strlen(path);
  struct sockaddr_un address;
  if (length == 0 || length >= sizeof address.sun_path) return -1;
  *out = nullptr;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, length);
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -2;
  socklen_t addressLength = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length + 1);
  if (connect(fd, (const struct sockaddr*)&address, addressLength) != 0 || s_SetNonBlocking(fd) != 0) {
    close(fd);
    return -3;
  }
  Socket* socket = (Socket*)WAllocator_Calloc(sizeof(Socket));
  if (!socket) {
    close(fd);
    return -4;
  }
  s_Clear(socket);
  socket->fd = fd;
  socket->state = SOCKET_STATE_IN_USE;
  memcpy(&socket->peer, &address, addressLength);
  socket->peerLength = addressLength;
  *out = socket;
  return 0;
}

const char* Socket_PeerString(const struct sockaddr* address, socklen_t length) {
  snprintf(s_PeerText, sizeof s_PeerText, "unknown");
  if (!address) return s_PeerText;
  if (address->sa_family == AF_INET && (length == 0 || length >= sizeof(struct sockaddr_in))) {
    inet_ntop(AF_INET, &((const struct sockaddr_in*)address)->sin_addr, s_PeerText, sizeof s_PeerText);
  } else if (address->sa_family == AF_INET6 && (length == 0 || length >= sizeof(struct sockaddr_in6))) {
    inet_ntop(AF_INET6, &((const struct sockaddr_in6*)address)->sin6_addr, s_PeerText, sizeof s_PeerText);
  } else if (address->sa_family == AF_UNIX) {
    const struct sockaddr_un* unixAddress = (const struct sockaddr_un*)address;
    size_t offset = offsetof(struct sockaddr_un, sun_path);
    size_t pathRoom = length == 0 ? sizeof unixAddress->sun_path : (length > offset ? length - offset : 0);
    if (pathRoom > sizeof unixAddress->sun_path) pathRoom = sizeof unixAddress->sun_path;
    if (pathRoom == 0 || unixAddress->sun_path[0] == '\0') {
      snprintf(s_PeerText, sizeof s_PeerText, "unix:unnamed");
    } else {
      snprintf(s_PeerText, sizeof s_PeerText, "%.*s", (int)strnlen(unixAddress->sun_path, pathRoom),
               unixAddress->sun_path);
    }
  }
  return s_PeerText;
}

int Socket_GetFD(const Socket* socket) { return socket ? socket->fd : -1; }

int Socket_ConnectResult(Socket* socket, int* error) {
  if (error) *error = 0;
  if (!socket || socket->fd < 0) return -1;
  if (socket->state == SOCKET_STATE_FAILED) return -1;
  if (socket->state == SOCKET_STATE_IN_USE) return 1;
  // poll, not select: a descriptor above FD_SETSIZE must not overrun an fd_set.
  struct pollfd entry = {socket->fd, POLLOUT, 0};
  int ready = poll(&entry, 1, 0);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    if (error) *error = errno;
    socket->state = SOCKET_STATE_FAILED;
    return -1;
  }
  if (ready == 0) return 0;
  int pending = 0;
  socklen_t pendingLength = sizeof pending;
  if (getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &pending, &pendingLength) != 0) pending = errno;
  if (pending != 0) {
    if (error) *error = pending;
    socket->state = SOCKET_STATE_FAILED;
    return -1;
  }
  socket->state = SOCKET_STATE_IN_USE;
  return 1;
}
