// libFuzzer target: what the router sends the cloud client. The input is a
// row of records, each a length byte and that many bytes: with the length's
// top bit clear the bytes are one network-layer message (header and body) from
// the link, passed up through the network layer, the bus and the transport;
// with it set they are the body of an answer to the last heartbeat sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "OLog/OLog.h"
#include "StateMachineWorker.h"
#include "portability.h"
#include "wCom/Bridge/Bridge.h"
#include "wCom/Client/CloudClient.h"
#include "wCom/Client/DataLink.h"
#include "wCom/Communication/wComNetwork.h"

namespace {

uint64_t s_Now = 0;
uint64_t Monotonic() { return s_Now; }
void NoSleep(uint32_t) {}

int Connect(void*) { return STREAMCLIENT_CONNECT_READY; }
int Read(void*, uint8_t*, uint32_t) { return 0; }
int Write(void*, const uint8_t*, uint32_t length) { return (int)length; }
int Disconnect(void*) { return 1; }

// The last heartbeat the bus carried, to answer it.
struct LastHeartbeat {
  bool seen = false;
  ComMessage header;
  static int Received(void* u, ComMessage* m, uint64_t) {
    LastHeartbeat* h = static_cast<LastHeartbeat*>(u);
    if (m->method.type == ComValue_Type_STRING && strcmp((const char*)m->method.value, "Heartbeat") == 0) {
      ComMessage_Clear(&h->header);
      ComMessage_Set(&h->header, m);
      h->seen = true;
    }
    return 1;
  }
};

void Steps(int n) {
  for (int i = 0; i < n; i++) {
    s_Now += 100;
    StateMachineWorker_Work(&s_Now);
    CloudClient_CheckLink(nullptr, 0, s_Now);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    PortabilityClockHooks hooks = {Monotonic, nullptr, NoSleep};
    Portability_SetClockHooks(&hooks);
    OLog_Initialize();
    OLog_SetGlobalLevel(OLOG_LEVEL_OFF);
    return true;
  }();
  (void)once;
  s_Now = 100000;
  StateMachineWorker_Initialize();
  BridgeHandler_Initialize();
  ComValue device;
  ComValue_SetUInt32(&device, 0x0d0e0f10);
  CloudClient_InitializeGlobal("127.0.0.1", 9, &device);
  StreamClientOps ops;
  memset(&ops, 0, sizeof ops);
  ops.Connect = Connect;
  ops.Read = Read;
  ops.Write = Write;
  ops.Disconnect = Disconnect;
  DataLink_Setup(g_CloudClient->link, &ops);
  LastHeartbeat last;
  BridgeInterface* probe = nullptr;
  Bridge_CreateInterface(g_BusHandler->bus, "Probe", 0, &probe);
  probe->hooks.upper = &last;
  probe->hooks.MessageReceived = LastHeartbeat::Received;
  Steps(11);

  size_t at = 0;
  while (at < size) {
    uint8_t head = data[at++];
    size_t n = head & 0x7F;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> bytes(data + at, data + at + n);
    at += n;
    ComMessage m;
    ComMessage_Clear(&m);
    uint8_t storage[512];
    Buffer_Set(&m.body, storage, sizeof storage);
    if (head & 0x80) {
      if (!last.seen) continue;
      m.type = ComMessage_Type_Response;
      m.proto = ComMessage_ProtoType_WCOM;
      m.id = last.header.id;
      m.src = last.header.dst;
      m.dst = last.header.src;
      m.network = last.header.network;
      Buffer_AddBuffer(&m.body, bytes.data(), (uint32_t)bytes.size());
      BridgeInterface_MessageReceived(g_CloudClient->iface, &m, s_Now);
    } else {
      Buffer_AddBuffer(&m.body, bytes.data(), (uint32_t)bytes.size());
      wComNetwork_MessageReceived(g_CloudClient->network, &m, s_Now);
    }
    Steps(3);
  }
  Steps(120);
  CloudClient_DisposeGlobal();
  StateMachineWorker_Dispose();
  return 0;
}
