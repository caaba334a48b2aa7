// Any bootloader message from the board: the first byte picks the method and
// the client's state, the rest is the body (heartbeats fill the board
// information; "Programmed" walks a small valid image).
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "Quellix/Bootloader/QuellixBootloaderClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HWInfo info;
  static QuellixBootloaderClient* c = nullptr;
  if (!c && QuellixBootloaderClient_Initialize((ovexfuzz::PrivateFolder() + "/HW").c_str(), "https://host/base", nullptr,
                                               nullptr, &info, &c) != 0)
    return 0;
  if (size < 1) return 0;
  static const char* const kMethods[] = {"Heartbeat", "HeartBeat", "Erased", "Programmed", "Verified", "Other"};
  c->state = (uint8_t)(data[0] >> 3) % QLX_STATE_COUNT;
  c->eraseOnly = data[0] & 1;
  // Two records of 3 bytes and a trailer: the image as Parse leaves it.
  static const uint8_t records[] = {3, 1, 2, 3, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Buffer_Reset(&c->image);
  Buffer_AddBuffer(&c->image, records, (data[0] & 2) ? sizeof records : 2);
  ComMessage m;
  ComMessage_Clear(&m);
  m.type = ComMessage_Type_UnAck;
  ComMessage_SetMethodString(&m, kMethods[(data[0] >> 1) % 6]);
  Buffer_Set(&m.body, (void*)(data + 1), (uint32_t)(size - 1));
  Buffer_ForwardWrite(&m.body, (uint32_t)(size - 1));
  QuellixBootloaderClient_MessageReceived(c, &m, 1000);
  // The record walk of the requests that follow.
  for (int i = 0; i < 8; i++) {
    ComMessage out;
    ComMessage_Clear(&out);
    if (ComMessage_Initialize(&out, ComMessage_Type_UnAck, -1) != 0) break;
    QuellixBootloaderClient_NextMessage(c, &out, 2000 + 600 * (uint64_t)i);
    ComMessage_Dispose(&out);
  }
  return 0;
}
