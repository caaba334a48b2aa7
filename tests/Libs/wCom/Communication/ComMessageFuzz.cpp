// libFuzzer target of the JSON body form (ComMessage_ReadJSON). The input is read
// twice: as the body itself (a leading 0 selects the compressed form, so the
// announced length and the stream come from the input too), and as the text of a
// compressed body, deflated here with its true length, so that the inflate path
// sees every text. A body that reads must write back and read back equal.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Buffer.h"
#include "JSON/JSON.h"
#include "wCom/Communication/ComMessage.h"

namespace {

json_t* Read(const uint8_t* body, size_t size) {
  ComMessage m;
  if (ComMessage_Initialize(&m, 0, -1) != 0) abort();
  m.content = ComMessage_Content_JSON;
  if (Buffer_AddBuffer(&m.body, body, (uint32_t)size) != 0) abort();
  json_t* json = ComMessage_ReadJSON(&m);
  if (json && m.body.unread > size) abort();
  ComMessage_Dispose(&m);
  return json;
}

void RoundTrip(json_t* json) {
  ComMessage m;
  if (ComMessage_Initialize(&m, 0, -1) != 0) abort();
  if (ComMessage_SetJSON(&m, json) != 0) abort();
  json_t* back = ComMessage_ReadJSON(&m);
  if (!back || !json_equal(back, json) || m.body.unread != 0) abort();
  json_decref(back);
  ComMessage_Dispose(&m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JSON_InitializeAllocator();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (json_t* json = Read(data, size)) {
    RoundTrip(json);
    json_decref(json);
  }

  uLongf packed = compressBound(size);
  std::vector<uint8_t> body(5 + packed);
  if (compress(body.data() + 5, &packed, data, size) != Z_OK) abort();
  body[0] = 0;
  body[1] = (uint8_t)(size >> 24);
  body[2] = (uint8_t)(size >> 16);
  body[3] = (uint8_t)(size >> 8);
  body[4] = (uint8_t)size;
  if (json_t* json = Read(body.data(), 5 + packed)) {
    RoundTrip(json);
    json_decref(json);
  }
  return 0;
}
