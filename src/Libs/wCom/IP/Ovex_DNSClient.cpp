// The asynchronous IPv4 resolver.
//
// Replies are matched to their entry by the query id and by the first
// question's name, and the ids are random: a forged datagram must guess both.
// Only the first answer record is examined, and neither the response flags nor
// the class: an error response or a first answer that is not an A record
// (a CNAME, say) leaves the query to its time-out.
#include "wCom/IP/Ovex_DNSClient.h"

#if defined(OVEX_ARC4RANDOM_FROM_LIBBSD)
#include <bsd/stdlib.h>
#endif
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"

Ovex_DNSClient* g_Ovex_DNSClient = nullptr;

static const char* const TAG = "Ovex_DNSClient";

#define DNS_HEADER_SIZE 12
#define DNS_MAX_DATAGRAM 2048
#define DNS_MAX_RDATA 258
#define DNS_MAX_POINTERS 64
#define DNS_STEP_MS 100

static uint16_t s_RandomId(void) {
  uint16_t id;
  arc4random_buf(&id, sizeof id);
  return id;
}

static uint16_t s_Get16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

static const char* s_ServerText(const Ovex_DNSClient* client) {
  static char text[32];
  struct in_addr address;
  address.s_addr = htonl(client->serverAddress);
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) strcpy(text, "?");
  return text;
}

// Reads the name at *offset into out (dotted, at most 255 characters) and moves
// *offset past it in the message. 0, or -1 malformed.
static int s_ReadName(const uint8_t* message, size_t length, size_t* offset, char* out) {
  size_t position = *offset;
  size_t end = 0;  // where reading resumes after the name: set at the first pointer
  size_t written = 0;
  int pointers = 0;
  out[0] = '\0';
  for (;;) {
    if (position >= length) return -1;
    uint8_t byte = message[position];
    if ((byte & 0xC0) == 0xC0) {
      if (position + 1 >= length) return -1;
      if (++pointers > DNS_MAX_POINTERS) return -1;
      if (end == 0) end = position + 2;
      position = (size_t)(((byte & 0x3F) << 8) | message[position + 1]);
      continue;
    }
    if (byte & 0xC0) return -1;  // the 0x40 and 0x80 label kinds are not in use
    if (byte == 0) {
      position += 1;
      break;
    }
    if (position + 1 + byte > length) return -1;
    size_t needed = written + (written ? 1 : 0) + byte;
    if (needed > 255) return -1;
    if (written) out[written++] = '.';
    memcpy(out + written, message + position + 1, byte);
    written += byte;
    out[written] = '\0';
    position += 1 + byte;
  }
  *offset = end ? end : position;
  return 0;
}

int Ovex_DNSClient_ParseReply(const uint8_t* message, size_t length, Ovex_DNSReply* reply) {
  if (!message || !reply) return -1;
  memset(reply, 0, sizeof *reply);
  if (length < DNS_HEADER_SIZE) return -1;
  reply->id = s_Get16(message);
  reply->questions = s_Get16(message + 4);
  uint16_t answers = s_Get16(message + 6);
  size_t offset = DNS_HEADER_SIZE;
  char name[256];
  for (uint16_t i = 0; i < reply->questions; i++) {
    if (s_ReadName(message, length, &offset, name) != 0) return -1;
    if (offset + 4 > length) return -1;
    offset += 4;
    if (i == 0) memcpy(reply->question, name, sizeof name);
  }
  if (answers == 0) return 0;  // only the first answer counts
  if (s_ReadName(message, length, &offset, name) != 0) return -1;
  if (offset + 10 > length) return -1;
  reply->type = s_Get16(message + offset);
  reply->rclass = s_Get16(message + offset + 2);
  reply->ttl = (int32_t)(((uint32_t)s_Get16(message + offset + 4) << 16) | s_Get16(message + offset + 6));
  reply->dataLength = s_Get16(message + offset + 8);
  offset += 10;
  if (reply->dataLength > DNS_MAX_RDATA || offset + reply->dataLength > length) return -1;
  memcpy(reply->data, message + offset, reply->dataLength < 4 ? reply->dataLength : 4);
  reply->hasAnswer = 1;
  return 0;
}

// Names compare without case and without one trailing dot (resolvers echo the
// question as sent, but may change its case).
static int s_SameName(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  if (la && a[la - 1] == '.') la--;
  if (lb && b[lb - 1] == '.') lb--;
  return la == lb && strncasecmp(a, b, la) == 0;
}

static void s_FreeEntry(Ovex_DNSClientEntry* entry) {
  WAllocator_Free(entry->host);
  memset(entry, 0, sizeof *entry);
}

static void s_WarnOnce(Ovex_DNSClient* client, const char* what) {
  if (client->resolverWarned) return;
  client->resolverWarned = 1;
  OLOG_WRN(TAG, "The resolver %s:%u %s - names other than localhost and IPv4 text do not resolve", s_ServerText(client),
           client->serverPort, what);
}

// Builds and sends the query of an entry. 0 sent; -1 refused or not sent.
static int s_SendQuery(Ovex_DNSClient* client, Ovex_DNSClientEntry* entry, uint64_t now) {
  size_t hostLength = strlen(entry->host);
  if (hostLength && entry->host[hostLength - 1] == '.') hostLength--;  // a fully qualified name
  if (hostLength == 0 || hostLength >= 255) return -1;
  uint8_t message[DNS_HEADER_SIZE + 256 + 4];
  uint16_t id = s_RandomId();
  const uint8_t header[DNS_HEADER_SIZE] = {(uint8_t)(id >> 8), (uint8_t)id, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  memcpy(message, header, sizeof header);
  size_t position = DNS_HEADER_SIZE;
  size_t start = 0;
  while (start <= hostLength) {
    const char* dot = (const char*)memchr(entry->host + start, '.', hostLength - start);
    size_t labelEnd = dot ? (size_t)(dot - entry->host) : hostLength;
    size_t label = labelEnd - start;
    if (label == 0 || label >= 64) return -1;  // an empty label would end the name early
    message[position++] = (uint8_t)label;
    memcpy(message + position, entry->host + start, label);
    position += label;
    start = labelEnd + 1;
  }
  message[position++] = 0;
  const uint8_t question[4] = {0, 1, 0, 1};  // type A, class IN
  memcpy(message + position, question, 4);
  position += 4;
  if (client->fd < 0) return -1;
  ssize_t sent = sendto(client->fd, message, position, MSG_NOSIGNAL, (const struct sockaddr*)&client->server,
                        sizeof client->server);
  if (sent != (ssize_t)position) {
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      char reason[96];
      snprintf(reason, sizeof reason, "cannot be reached (%s)", strerror(errno));
      s_WarnOnce(client, reason);
    }
    return -1;
  }
  entry->queryId = id;
  entry->state = OVEX_DNS_ENTRY_SENT;
  if (!entry->stale) entry->time = now;
  return 0;
}

int Ovex_DNSClient_Initialize(uint32_t serverAddress, uint16_t serverPort) {
  if (g_Ovex_DNSClient) return 1;
  Ovex_DNSClient* client = (Ovex_DNSClient*)WAllocator_Calloc(sizeof(Ovex_DNSClient));
  if (!client) return -1;
  client->serverAddress = serverAddress;
  client->serverPort = serverPort;
  client->server.sin_family = AF_INET;
  client->server.sin_port = htons(serverPort);
  client->server.sin_addr.s_addr = htonl(serverAddress);
  client->task = StateMachineWorker_CreateTask(client, Ovex_DNSClient_Work, "Ovex_DNSClient", nullptr);
  if (!client->task) {
    WAllocator_Free(client);
    return -1;
  }
  StateMachineWorker_SuspendTask(client->task, 0);
  g_Ovex_DNSClient = client;
  client->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (client->fd < 0) {
    OLOG_ERR(TAG, "No socket for the resolver: %s", strerror(errno));
    return -2;
  }
  return 0;
}

// The entry to reuse when none is free: the least recently asked one that is
// not waiting for its answer. NULL when every entry waits.
static Ovex_DNSClientEntry* s_Evictable(Ovex_DNSClient* client) {
  Ovex_DNSClientEntry* oldest = nullptr;
  for (Ovex_DNSClientEntry& entry : client->entries) {
    if (entry.state == OVEX_DNS_ENTRY_SENT) continue;
    if (!oldest || entry.lastAsked < oldest->lastAsked) oldest = &entry;
  }
  return oldest;
}

int Ovex_DNSClient_Resolve(const char* host, uint32_t* address) {
  if (!host || !*host) return OVEX_DNS_FAILED;
  if (strcmp(host, "localhost") == 0) {
    if (address) *address = INADDR_LOOPBACK;
    return OVEX_DNS_RESOLVED;
  }
  struct in_addr dotted;
  if (inet_pton(AF_INET, host, &dotted) == 1) {
    if (address) *address = ntohl(dotted.s_addr);
    return OVEX_DNS_RESOLVED;
  }
  Ovex_DNSClient* client = g_Ovex_DNSClient;
  if (!client) return OVEX_DNS_FAILED;
  uint64_t now = SystemMonotonicMS(nullptr);

  Ovex_DNSClientEntry* entry = nullptr;
  for (Ovex_DNSClientEntry& candidate : client->entries) {
    if (candidate.host && strcmp(candidate.host, host) == 0) {
      entry = &candidate;
      break;
    }
  }
  if (entry) {
    entry->lastAsked = now;
    if (entry->state == OVEX_DNS_ENTRY_RESOLVED && entry->time + (uint64_t)entry->ttl * 1000 > now) {
      if (address) *address = entry->address;
      return OVEX_DNS_RESOLVED;
    }
    if (entry->state == OVEX_DNS_ENTRY_SENT) {
      // A re-query of a name whose last one ran out keeps handing out the old address.
      if (entry->stale && entry->address) {
        if (address) *address = entry->address;
        return OVEX_DNS_STALE;
      }
      return OVEX_DNS_PENDING;
    }
  }
  if (entry && entry->stale && address) *address = entry->address;
  if (!entry) {
    for (Ovex_DNSClientEntry& candidate : client->entries) {
      if (!candidate.host) {
        entry = &candidate;
        break;
      }
    }
    if (!entry) {
      entry = s_Evictable(client);
      if (!entry) return OVEX_DNS_FAILED;
      s_FreeEntry(entry);
    }
    size_t length = strlen(host);
    entry->host = (char*)WAllocator_Alloc(length + 1);
    if (!entry->host) return OVEX_DNS_FAILED;
    memcpy(entry->host, host, length + 1);
    entry->state = OVEX_DNS_ENTRY_NEW;
    entry->time = now;
    entry->lastAsked = now;
  }
  int stale = entry->stale && entry->address;
  if (s_SendQuery(client, entry, now) != 0) return stale ? OVEX_DNS_STALE : OVEX_DNS_FAILED;
  StateMachineWorker_ResumeTask(client->task);
  return stale ? OVEX_DNS_STALE : OVEX_DNS_PENDING;
}

static void s_TakeReply(Ovex_DNSClient* client, const uint8_t* message, size_t length, uint64_t now) {
  Ovex_DNSReply reply;
  if (Ovex_DNSClient_ParseReply(message, length, &reply) != 0) return;
  client->resolverWarned = 0;  // the resolver answers again
  client->lastReply = now;
  if (reply.questions == 0) return;
  for (Ovex_DNSClientEntry& entry : client->entries) {
    if (!entry.host || entry.queryId != reply.id || !s_SameName(entry.host, reply.question)) continue;
    if (!reply.hasAnswer || reply.type != 1) return;
    if (reply.dataLength != 4) {
      OLOG_WRN(TAG, "Warning! Wrong A type answer data length! > %u", (unsigned)reply.dataLength);
      return;
    }
    entry.state = OVEX_DNS_ENTRY_RESOLVED;
    entry.stale = 0;
    entry.time = now;
    entry.ttl = reply.ttl < OVEX_DNSCLIENT_MIN_TTL_S ? OVEX_DNSCLIENT_MIN_TTL_S : reply.ttl;
    entry.address = ((uint32_t)reply.data[0] << 24) | ((uint32_t)reply.data[1] << 16) | ((uint32_t)reply.data[2] << 8) |
                    reply.data[3];
    return;
  }
}

void Ovex_DNSClient_Work(StateMachineTask* task, uint64_t now) {
  Ovex_DNSClient* client = (Ovex_DNSClient*)task->owner;
  if (!client || now < client->nextStep) return;
  client->nextStep = now + DNS_STEP_MS;

  if (client->fd >= 0) {
    uint8_t message[DNS_MAX_DATAGRAM];
    struct sockaddr_in from;
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(client->fd, message, sizeof message, 0, (struct sockaddr*)&from, &fromLength);
    if (n > 0 && fromLength >= sizeof from && from.sin_family == AF_INET &&
        from.sin_addr.s_addr == client->server.sin_addr.s_addr && from.sin_port == client->server.sin_port)
      s_TakeReply(client, message, (size_t)n, now);
  }

  int waiting = 0;
  for (Ovex_DNSClientEntry& entry : client->entries) {
    if (!entry.host) continue;
    switch (entry.state) {
      case OVEX_DNS_ENTRY_SENT:
        if (now - entry.time >= OVEX_DNSCLIENT_QUERY_TIMEOUT_MS) {
          if (client->lastReply < entry.time) s_WarnOnce(client, "does not answer");
          if (entry.address) {
            entry.state = OVEX_DNS_ENTRY_RESOLVED;
            entry.stale = 1;
          } else {
            entry.state = OVEX_DNS_ENTRY_FAILED;
            entry.time = now;
            waiting = 1;
          }
        } else {
          waiting = 1;
        }
        break;
      case OVEX_DNS_ENTRY_NEW:
        s_FreeEntry(&entry);
        break;
      case OVEX_DNS_ENTRY_FAILED:
        if (now - entry.time >= OVEX_DNSCLIENT_FAILED_HOLD_MS)
          s_FreeEntry(&entry);
        else
          waiting = 1;
        break;
      default:
        break;
    }
  }
  if (!waiting) StateMachineWorker_SuspendTask(task, 0);
}

void Ovex_DNSClient_Dispose(void) {
  Ovex_DNSClient* client = g_Ovex_DNSClient;
  if (!client) return;
  g_Ovex_DNSClient = nullptr;
  if (client->task) StateMachineWorker_DeleteTask(client->task);
  for (Ovex_DNSClientEntry& entry : client->entries) s_FreeEntry(&entry);
  if (client->fd >= 0) close(client->fd);
  WAllocator_Free(client);
}
