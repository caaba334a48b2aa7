// libFuzzer target: the cloud stream link's frame parser, fed through its
// bulk and plain reads (the first byte picks the mode) in uneven pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "OLog/OLog.h"
#include "wCom/Client/DataLink.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Connect(void*) { return STREAMCLIENT_CONNECT_READY; }
int Read(void* u, uint8_t* buffer, uint32_t capacity) {
  Input* in = static_cast<Input*>(u);
  if (in->at >= in->size) return 0;
  size_t n = 1 + (in->data[in->at] * 37u) % 900u;
  if (n > capacity) n = capacity;
  if (n > in->size - in->at) n = in->size - in->at;
  memcpy(buffer, in->data + in->at, n);
  in->at += n;
  return (int)n;
}
int Write(void*, const uint8_t*, uint32_t length) { return (int)length; }
int Disconnect(void*) { return 1; }
int Received(void*, ComMessage* m, uint64_t) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < m->body.unread; i++) sum += m->body.read[i];
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in = {data + 1, size - 1, 0};
  DataLink link;
  DataLink_Initialize(&link);
  StreamClientOps ops;
  memset(&ops, 0, sizeof ops);
  ops.user = &in;
  ops.Connect = Connect;
  ops.Read = Read;
  ops.Write = Write;
  ops.Disconnect = Disconnect;
  ops.bulk = data[0] & 1;
  DataLink_Setup(&link, &ops);
  link.hooks.MessageReceived = Received;
  uint64_t now = 0;
  for (int steps = 0; in.at < in.size && steps < 100000; steps++) {
    DataLink_Work(&link, now);
    now += 50;
    if (link.state != DataLink_State_Connected) link.state = DataLink_State_Connected;
    link.receiveDeadline = now + 6000;  // keep it reading to the end of the input
  }
  DataLink_Dispose(&link);
  return 0;
}
