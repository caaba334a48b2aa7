// A small SNTP responder for the tests: answers every 48-byte request on a UDP
// port with a server reply whose transmit time is fixed or the current time.
//   ovex_ntp_responder PORT [SECONDS|now] [silent|short-first]
// silent never answers; short-first sends a 47-byte datagram before each reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void s_Put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PORT [SECONDS|now] [silent|short-first]\n", argv[0]);
    return 2;
  }
  int port = atoi(argv[1]);
  bool now = argc < 3 || strcmp(argv[2], "now") == 0;
  uint32_t fixed = now ? 0 : (uint32_t)strtoul(argv[2], nullptr, 10);
  const char* mode = argc > 3 ? argv[3] : "";
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("bind");
    return 1;
  }
  fprintf(stderr, "ntp responder on port %d\n", port);
  for (;;) {
    uint8_t request[512];
    struct sockaddr_in from;
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(fd, request, sizeof request, 0, (struct sockaddr*)&from, &fromLength);
    if (n != 48 || strcmp(mode, "silent") == 0) continue;
    uint8_t reply[48];
    memset(reply, 0, sizeof reply);
    reply[0] = 0x1C;  // LI 0, version 3, mode 4 (server)
    reply[1] = 1;     // stratum
    memcpy(reply + 24, request + 40, 8);  // origin = the client's transmit time
    uint32_t seconds = fixed;
    if (now) seconds = (uint32_t)((uint64_t)time(nullptr) + 2208988800ull);
    s_Put32(reply + 32, seconds);  // receive time
    s_Put32(reply + 40, seconds);  // transmit time
    s_Put32(reply + 44, 0x80000000u);
    if (strcmp(mode, "short-first") == 0) sendto(fd, reply, 47, 0, (struct sockaddr*)&from, fromLength);
    sendto(fd, reply, sizeof reply, 0, (struct sockaddr*)&from, fromLength);
  }
}
