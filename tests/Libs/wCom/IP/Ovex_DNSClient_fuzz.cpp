// Fuzz target: the resolver's reply reader on arbitrary datagrams.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wCom/IP/Ovex_DNSClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ovex_DNSReply reply;
  if (Ovex_DNSClient_ParseReply(data, size, &reply) == 0) {
    // What a parsed reply promises: a terminated name and data within the record.
    if (strnlen(reply.question, sizeof reply.question) >= sizeof reply.question) __builtin_trap();
    if (reply.hasAnswer && reply.dataLength > 258) __builtin_trap();
  }
  return 0;
}
