// SNTP client: one request on demand to the configured time server, the
// server's transmit time reported to a callback. The user decides what to do
// with the time; nothing here sets a clock. A query lives in its own round-robin
// task "NTPClient" with its own UDP client, and ends after NTPCLIENT_TIMEOUT_MS
// without a reply like a failed connect.
#pragma once

#include <cstdint>

#include "StateMachineWorker.h"
#include "wCom/IP/UDPClient.h"

#define NTPCLIENT_PACKET_SIZE 48
#define NTPCLIENT_DEFAULT_HOST "pool.ntp.org"
#define NTPCLIENT_DEFAULT_PORT 123
#define NTPCLIENT_TIMEOUT_MS 5000

#define NTPCLIENT_STATE_IDLE 0
#define NTPCLIENT_STATE_CONNECTING 1
#define NTPCLIENT_STATE_SENDING 2
#define NTPCLIENT_STATE_WAITING 3
#define NTPCLIENT_STATE_FINISHING 4
#define NTPCLIENT_STATE_FREE 5

struct NTPClient;

// status 0 success or 1 failure; unixMs the server's time in ms since 1970, 0 on failure.
// Inside the callback the client may be marked with NTPClient_Dispose, never freed with DisposePtr.
typedef void (*NTPClientCallback)(NTPClient* client, uint64_t now, int status, void* user, uint64_t unixMs);

struct NTPClient {
  UDPClient* udp;  // of the running query, or NULL
  int32_t state;   // NTPCLIENT_STATE_*
  StateMachineTask* task;  // while a query runs
  uint8_t packet[NTPCLIENT_PACKET_SIZE];
  void* user;
  NTPClientCallback callback;
  char host[256];     // the time server
  uint16_t port;
  uint64_t deadline;  // monotonic ms: the running query fails after it
};

extern NTPClient* g_NTPClient;

int NTPClient_InitializeGlobal(void);  // 0; 1 exists; -1 no memory
// The time server for later queries (default NTPCLIENT_DEFAULT_HOST, port 123);
// client NULL: the global one. 0; -1 no client, no host or a host of 256 characters or more.
int NTPClient_SetServer(NTPClient* client, const char* host, uint16_t port);
// Starts one query (client NULL: the global one). 0 started; 1 a query is
// already running; -1 no UDP client (or no client); -3 no task.
int NTPClient_Get(NTPClient* client, void* user, NTPClientCallback callback);
void NTPClient_Work(StateMachineTask* task, uint64_t now);  // the task callback
void NTPClient_Dispose(NTPClient* client);       // marks it to be freed by its task (freed at once when idle)
void NTPClient_DisposePtr(NTPClient** client);   // delete task and UDP client, free, clear the pointer
void NTPClient_DisposeGlobal(void);

// Transmit seconds (since 1900) to Unix ms; right across the 2036 era change until 2106.
uint64_t NTPClient_TransmitToUnixMs(uint32_t seconds);
