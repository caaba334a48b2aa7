// The local cloud's TCP listener.
#include "CloudListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CloudRouter.h"

int CloudListener_Open(uint16_t port, int* fd, uint16_t* bound) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (*fd < 0) return -1;
  int on = 1;
  setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));  // a restart on the same port while old links linger
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(*fd, (struct sockaddr*)&address, sizeof(address)) != 0) {
    CloudListener_Close(fd);
    return -2;
  }
  if (listen(*fd, 16) != 0) {
    CloudListener_Close(fd);
    return -3;
  }
  socklen_t length = sizeof(address);
  getsockname(*fd, (struct sockaddr*)&address, &length);
  *bound = ntohs(address.sin_port);
  return 0;
}

int CloudListener_Accept(int fd, CloudRouter* router) {
  int accepted = 0;
  for (;;) {
    struct sockaddr_in address;
    socklen_t length = sizeof(address);
    int client = accept4(fd, (struct sockaddr*)&address, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    char peer[64];
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    snprintf(peer, sizeof(peer), "%s:%u", text, (unsigned)ntohs(address.sin_port));
    if (CloudRouter_Accept(router, client, peer, nullptr) != 0) continue;  // closed there
    accepted++;
  }
  return accepted;
}

void CloudListener_Close(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}
