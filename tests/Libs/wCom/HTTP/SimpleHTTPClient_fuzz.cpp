// libFuzzer target: the HTTP client's response head, body and chunk parsing.
// The first byte picks the body mode and chunk size; the rest is the response,
// handed over by a stand-in transport in pieces whose sizes come from the data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "StateMachineWorker.h"
#include "wCom/HTTP/SimpleHTTPClient.h"

namespace {

struct FakeStream {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint32_t step;
};
FakeStream s_Stream;

int FakeConnect(void*) { return STREAMCLIENT_CONNECT_READY; }
int FakeWrite(void*, const uint8_t*, uint32_t length) { return (int)length; }
int FakeRead(void*, uint8_t* buffer, uint32_t capacity) {
  FakeStream& s = s_Stream;
  if (s.at >= s.size) return 0;
  uint32_t n = 1 + (s.step++ * 7919u + (uint32_t)s.data[s.at]) % 97u;  // uneven pieces
  if (n > capacity) n = capacity;
  if (n > s.size - s.at) n = (uint32_t)(s.size - s.at);
  memcpy(buffer, s.data + s.at, n);
  s.at += n;
  return (int)n;
}
int FakeClosed(void*) { return s_Stream.at >= s_Stream.size ? 1 : 0; }
int FakeDisconnect(void*) { return 1; }
void FakeDispose(void*) {}

int FakeFactory(const char*, const char*, uint16_t, StreamClientOps* ops) {
  memset(ops, 0, sizeof(*ops));
  ops->user = &s_Stream;
  ops->Connect = FakeConnect;
  ops->Read = FakeRead;
  ops->Write = FakeWrite;
  ops->Disconnect = FakeDisconnect;
  ops->PeerClosed = FakeClosed;
  ops->Dispose = FakeDispose;
  return 0;
}

bool s_Finished;
void Done(void*, int event, SimpleHTTPClient*) {
  if (event != SIMPLEHTTPCLIENT_EVENT_PROGRESS) s_Finished = true;
}
int Data(void*, SimpleHTTPClient*, const uint8_t*, uint32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = false;
  if (!initialised) {
    StateMachineWorker_Initialize();
    SimpleHTTPClient_SetTransportFactory(FakeFactory);
    initialised = true;
  }
  if (size < 1) return 0;
  s_Stream = FakeStream{data + 1, size - 1, 0, 0};
  s_Finished = false;
  SimpleHTTPClient_Config c;
  memset(&c, 0, sizeof(c));
  strcpy(c.url, "http://peer.invalid/fuzz");
  c.done = Done;
  c.quiet = 1;
  c.chunkSize = 1 + (data[0] & 0x3F) * 16;
  if (data[0] & 0x40) c.data = Data;
  if (data[0] & 0x80) {
    c.authType = SIMPLEHTTP_AUTH_AUTO;
    strcpy(c.username, "user");
  }
  if (SimpleHTTPClient_GET(&c) != 0) return 0;
  for (int i = 0; i < 200000 && !s_Finished; i++) StateMachineWorker_Work(nullptr);
  // A 401 retry would read the same (used up) stream again; finish what is left.
  for (int i = 0; i < 1000 && g_StateMachineWorker.tasks.count > 0; i++) StateMachineWorker_Work(nullptr);
  return 0;
}
