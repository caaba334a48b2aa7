// SNTP client (version 3, client mode). Only the reply's transmit seconds are
// used: no round-trip correction and no check of mode, stratum or origin time;
// the connected UDP socket takes datagrams from the server only.
#include "wCom/IP/NTPClient.h"

#include <cstdio>
#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"

NTPClient* g_NTPClient = nullptr;

// 2^32 - 2208988800: the seconds from 1900 to 1970, taken modulo 2^32, so that
// the era that starts in 2036 maps onto 2036 to 2106.
#define NTP_UNIX_OFFSET_MOD32 2085978496u

uint64_t NTPClient_TransmitToUnixMs(uint32_t seconds) {
  uint32_t unixSeconds = seconds + NTP_UNIX_OFFSET_MOD32;  // wraps by design
  return (uint64_t)unixSeconds * 1000u;
}

int NTPClient_InitializeGlobal(void) {
  if (g_NTPClient) return 1;
  NTPClient* client = (NTPClient*)WAllocator_Calloc(sizeof(NTPClient));
  if (!client) return -1;
  snprintf(client->host, sizeof client->host, "%s", NTPCLIENT_DEFAULT_HOST);
  client->port = NTPCLIENT_DEFAULT_PORT;
  client->state = NTPCLIENT_STATE_IDLE;
  g_NTPClient = client;
  return 0;
}

int NTPClient_SetServer(NTPClient* client, const char* host, uint16_t port) {
  if (!client) client = g_NTPClient;
  if (!client || !host || !*host || strlen(host) >= sizeof client->host) return -1;
  snprintf(client->host, sizeof client->host, "%s", host);
  client->port = port;
  return 0;
}

int NTPClient_Get(NTPClient* client, void* user, NTPClientCallback callback) {
  if (!client) client = g_NTPClient;
  if (!client || client->state == NTPCLIENT_STATE_FREE) return -1;
  if (client->state != NTPCLIENT_STATE_IDLE) return 1;
  if (UDPClient_InitializePtr(client->host, client->port, &client->udp) != 0) return -1;
  if (!client->task) {
    client->task = StateMachineWorker_CreateTask(client, NTPClient_Work, "NTPClient", "");
    if (!client->task) {
      UDPClient_DisposePtr(&client->udp);
      return -3;
    }
  }
  memset(client->packet, 0, sizeof client->packet);
  client->user = user;
  client->callback = callback;
  client->deadline = SystemMonotonicMS(nullptr) + NTPCLIENT_TIMEOUT_MS;
  client->state = NTPCLIENT_STATE_CONNECTING;
  return 0;
}

static void s_Report(NTPClient* client, uint64_t now, int status, uint64_t unixMs) {
  NTPClientCallback callback = client->callback;
  void* user = client->user;
  if (client->state != NTPCLIENT_STATE_FREE) client->state = NTPCLIENT_STATE_FINISHING;
  if (callback) callback(client, now, status, user, unixMs);
}

// The client whose step is running: a result callback may dispose it, and the
// step then frees it when the callback has returned.
static NTPClient* s_Working = nullptr;

static void s_Free(NTPClient* client) {
  if (client->task) StateMachineWorker_DeleteTask(client->task);
  client->task = nullptr;
  UDPClient_DisposePtr(&client->udp);
  if (g_NTPClient == client) g_NTPClient = nullptr;
  WAllocator_Free(client);
}

void NTPClient_Work(StateMachineTask* task, uint64_t now) {
  NTPClient* client = (NTPClient*)task->owner;
  if (!client) return;
  s_Working = client;
  // A query that has not finished by its deadline ends like a failed connect.
  if (client->state >= NTPCLIENT_STATE_CONNECTING && client->state <= NTPCLIENT_STATE_WAITING &&
      now >= client->deadline)
    s_Report(client, now, 1, 0);
  switch (client->state) {
    case NTPCLIENT_STATE_CONNECTING: {
      int result = UDPClient_Connect(client->udp);
      if (result == STREAMCLIENT_CONNECT_READY)
        client->state = NTPCLIENT_STATE_SENDING;
      else if (result != STREAMCLIENT_CONNECT_PENDING)
        s_Report(client, now, 1, 0);
      break;
    }
    case NTPCLIENT_STATE_SENDING: {
      memset(client->packet, 0, sizeof client->packet);
      client->packet[0] = 0x1B;  // LI 0, version 3, mode 3 (client)
      if (UDPClient_Write(client->udp, client->packet, NTPCLIENT_PACKET_SIZE) == NTPCLIENT_PACKET_SIZE)
        client->state = NTPCLIENT_STATE_WAITING;
      break;
    }
    case NTPCLIENT_STATE_WAITING: {
      uint8_t reply[NTPCLIENT_PACKET_SIZE + 1];
      int n = UDPClient_Read(client->udp, reply, sizeof reply);
      if (n != NTPCLIENT_PACKET_SIZE) break;  // only a datagram of exactly 48 bytes counts
      memcpy(client->packet, reply, NTPCLIENT_PACKET_SIZE);
      uint32_t seconds = ((uint32_t)reply[40] << 24) | ((uint32_t)reply[41] << 16) | ((uint32_t)reply[42] << 8) | reply[43];
      s_Report(client, now, 0, NTPClient_TransmitToUnixMs(seconds));
      break;
    }
    default:
      break;
  }
  if (client->state == NTPCLIENT_STATE_FINISHING) {
    UDPClient_DisposePtr(&client->udp);
    StateMachineWorker_DeleteTask(task);
    client->task = nullptr;
    client->user = nullptr;
    client->callback = nullptr;
    client->state = NTPCLIENT_STATE_IDLE;
  } else if (client->state == NTPCLIENT_STATE_FREE) {
    s_Free(client);
  }
  s_Working = nullptr;
}

void NTPClient_Dispose(NTPClient* client) {
  if (!client) return;
  if (!client->task) {
    s_Free(client);  // no task to do it
    return;
  }
  client->state = NTPCLIENT_STATE_FREE;
}

void NTPClient_DisposePtr(NTPClient** client) {
  if (!client || !*client) return;
  if (*client == s_Working) {
    // Called from the result callback: the running step frees it afterwards.
    (*client)->state = NTPCLIENT_STATE_FREE;
    if (g_NTPClient == *client) g_NTPClient = nullptr;
  } else {
    s_Free(*client);
  }
  *client = nullptr;
}

void NTPClient_DisposeGlobal(void) {
  NTPClient* client = g_NTPClient;
  NTPClient_DisposePtr(&client);
  g_NTPClient = nullptr;
}
