// libFuzzer target: the byte-stream link's frame parser. The input arrives in
// pieces whose sizes come from the data; data frames go up to a layer that
// reads their whole body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComLink.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Read(void* u, uint8_t* buffer, int maximum) {
  Input* in = static_cast<Input*>(u);
  if (in->at >= in->size) return 0;
  size_t n = 1 + in->data[in->at] % 64;
  if (n > (size_t)maximum) n = (size_t)maximum;
  if (n > in->size - in->at) n = in->size - in->at;
  memcpy(buffer, in->data + in->at, n);
  in->at += n;
  return (int)n;
}

int Write(void*, const uint8_t*, int count) { return count; }

int Received(void*, ComMessage* m, uint64_t) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < m->body.unread; i++) sum += m->body.read[i];
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = {data, size, 0};
  wComLink link;
  wComLink_Initialize(&link, &in, nullptr, Read, Write, nullptr);
  link.hooks.MessageReceived = Received;
  uint64_t now = 0;
  while (in.at < in.size) {
    wComLink_ProcessRead(&link, now);
    now += 7;
  }
  return 0;
}
