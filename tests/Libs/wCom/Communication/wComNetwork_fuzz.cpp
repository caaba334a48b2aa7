// libFuzzer target: the network header parser, with "UTC" messages applied to
// an injected wall clock. A parsed message is built again and parsed once more.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "portability.h"
#include "wCom/Communication/wComNetwork.h"

namespace {

uint64_t Wall() { return 1'800'000'000'000ULL; }

int Received(void* u, ComMessage* m, uint64_t) {
  ComMessage* copy = static_cast<ComMessage*>(u);
  *copy = *m;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PortabilityClockHooks hooks = {nullptr, Wall, nullptr};
  Portability_SetClockHooks(&hooks);  // also clears the offset a "UTC" message left
  if (size > 500) size = 500;
  uint8_t storage[500];
  memcpy(storage, data, size);
  ComMessage in;
  ComMessage_Clear(&in);
  Buffer_Set(&in.body, storage, sizeof(storage));
  Buffer_ForwardWrite(&in.body, (uint32_t)size);
  ComMessage parsed;
  ComMessage_Clear(&parsed);
  wComNetwork network;
  wComNetwork_Initialize(&network);
  network.hooks.upper = &parsed;
  network.hooks.MessageReceived = Received;
  if (wComNetwork_MessageReceived(&network, &in, 1) != 1 || parsed.body.data == nullptr) return 0;

  // Build the parsed header with the unread body and parse it again.
  uint8_t rest[500];
  uint32_t restLength = parsed.body.unread;
  memcpy(rest, parsed.body.read, restLength);
  Buffer_Set(&parsed.body, rest, sizeof(rest));
  Buffer_ForwardWrite(&parsed.body, restLength);
  parsed.hops = (uint8_t)(parsed.hops - 1);
  uint8_t out[1024];
  ComMessage built;
  ComMessage_Clear(&built);
  Buffer_Set(&built.body, out, sizeof(out));
  if (wComNetwork_BuildMessage(&network, &built, &parsed) != 0) return 0;
  ComMessage again;
  ComMessage_Clear(&again);
  network.hooks.upper = &again;
  wComNetwork_MessageReceived(&network, &built, 2);
  return 0;
}
