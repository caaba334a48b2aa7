// The asynchronous IPv4 resolver: one UDP socket to one server, a 16-entry
// cache and a round-robin task "Ovex_DNSClient" that sends nothing by itself and
// sleeps while no query is outstanding. Ovex_DNSClient_Resolve never blocks: a
// name that is not known yet gives "pending" and is asked again by the caller.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "StateMachineWorker.h"

#define OVEX_DNSCLIENT_ENTRIES 16
#define OVEX_DNSCLIENT_QUERY_TIMEOUT_MS 10000
#define OVEX_DNSCLIENT_FAILED_HOLD_MS 10000
#define OVEX_DNSCLIENT_MIN_TTL_S 10

// Ovex_DNSClient_Resolve results.
#define OVEX_DNS_RESOLVED 2  // address given
#define OVEX_DNS_PENDING 1
#define OVEX_DNS_STALE 3     // an older address given while a new query runs
#define OVEX_DNS_FAILED 4

// Entry states.
#define OVEX_DNS_ENTRY_NEW 0
#define OVEX_DNS_ENTRY_SENT 1
#define OVEX_DNS_ENTRY_RESOLVED 2
#define OVEX_DNS_ENTRY_FAILED 4

struct Ovex_DNSClientEntry {
  uint8_t stale;      // the address is older than its time to live; a re-query runs or ran out
  char* host;         // own copy; NULL: the entry is free
  int32_t state;      // OVEX_DNS_ENTRY_*
  uint16_t queryId;   // id of the last query sent
  uint64_t time;      // monotonic ms: made, query sent, answer taken or failure noted
  int32_t ttl;        // seconds, at least OVEX_DNSCLIENT_MIN_TTL_S
  uint32_t address;   // host order; 0 none
  uint64_t lastAsked;  // monotonic ms of the last Resolve that named it (eviction order)
};

struct Ovex_DNSClient {
  uint32_t serverAddress;  // host order
  uint16_t serverPort;
  int fd;                  // IPv4 UDP, non-blocking, not connected; -1 none
  struct sockaddr_in server;
  StateMachineTask* task;
  uint64_t nextStep;       // monotonic ms
  uint8_t resolverWarned;  // the unreachable resolver was reported; cleared by its next reply
  uint64_t lastReply;      // monotonic ms of the resolver's last reply; 0 none yet
  Ovex_DNSClientEntry entries[OVEX_DNSCLIENT_ENTRIES];
};

extern Ovex_DNSClient* g_Ovex_DNSClient;

// Create the single client: socket, server, 16 free entries, task. 0; -1 no
// memory; -2 no socket (the client stays and every query fails to send); 1 exists.
int Ovex_DNSClient_Initialize(uint32_t serverAddress, uint16_t serverPort);
// "localhost" and dotted IPv4 text at once (2, no entry). Else OVEX_DNS_*.
// address may be NULL; it is written for 2 and 3.
int Ovex_DNSClient_Resolve(const char* host, uint32_t* address);
void Ovex_DNSClient_Work(StateMachineTask* task, uint64_t now);  // the task callback
void Ovex_DNSClient_Dispose(void);  // delete the task, free every entry, close the socket, free the client

// What the client takes from one reply.
struct Ovex_DNSReply {
  uint16_t id;
  uint16_t questions;    // count in the header
  char question[256];    // the first question's name, dotted, "" when there is none
  uint8_t hasAnswer;     // the first answer record was read
  uint16_t type;
  uint16_t rclass;
  int32_t ttl;
  uint16_t dataLength;
  uint8_t data[4];       // the first four data bytes
};
// Reads one datagram: 0 parsed; -1 dropped (short header, a name or record past
// the end, a name longer than 255 characters, endless compression pointers,
// record data longer than 258 bytes).
int Ovex_DNSClient_ParseReply(const uint8_t* message, size_t length, Ovex_DNSReply* reply);
