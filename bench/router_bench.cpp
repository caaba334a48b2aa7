// Round trips of a Request and its Response between two client stacks through
// the local cloud's router (ovex-cloud, started here on an ephemeral loopback
// port): what an owner's request to a device costs on the cloud path, without
// the encryption. 100-byte bodies travel in one frame each way, 4 KiB ones as
// segmented transfers.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CloudPeer.h"
#include "portability.h"
#include "uuid.h"
#include "wCom/Communication/wComDevice.h"
#include "wCom/Communication/wComTransport.h"

namespace {

ComValue NewId() {
  uuid u;
  uuid_Generate(&u);
  ComValue v;
  ComValue_SetUUID(&v, u.bytes);
  return v;
}

// ovex-cloud as a child process; its first line names the port.
struct Router {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string folder;
  bool Start() {
    char pattern[] = "/tmp/router_bench.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder = pattern;
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execl(OVEX_CLOUD_PROGRAM, OVEX_CLOUD_PROGRAM, "--port", "0", (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (lines && fgets(line, sizeof line, lines)) {
      if (strncmp(line, "port ", 5) == 0) port = (uint16_t)atoi(line + 5);
      if (strncmp(line, "mode ", 5) == 0) break;
    }
    return port != 0;
  }
  ~Router() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!folder.empty()) {
      std::string command = "rm -rf '" + folder + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "router_bench: %s left behind\n", folder.c_str());
    }
  }
};

// A stack with one device; the answering one answers every Request with a
// body of the request's size.
struct Side {
  CloudPeer peer;
  wComDevice* device = nullptr;
  ComValue id = NewId();
  uint32_t answerBytes = 0;
  Side(uint16_t port, const ComValue& network) {
    CloudPeer_Initialize(&peer, "127.0.0.1", port);
    wComTransport_CreateDevice(&peer.transport, &id, &network, &device);
    device->serviceAnswers = 0;
    device->hooks.upper = this;
    device->hooks.MessageReceived = Answer;
  }
  ~Side() { CloudPeer_Dispose(&peer); }
  static int Answer(void* user, ComMessage* m, uint64_t) {
    Side* s = static_cast<Side*>(user);
    if (m->type != ComMessage_Type_Request) return 1;
    ComMessage* r = nullptr;
    if (wComDevice_CreateResponseMessage(s->device, -1, m, &r) != 0) return 1;
    for (uint32_t i = 0; i < m->body.unread; i++) Buffer_AddUInt8(&r->body, (uint8_t)i);
    if (wComDevice_SendMessage(s->device, r, 5000, 0) != 0) wComDevice_DestroyMessage(s->device, r);
    return 1;
  }
  void Work() { CloudPeer_Work(&peer, SystemMonotonicMS(nullptr)); }
};

int Answered(void* user, uint32_t event, ComMessage*, ComMessage*, uint64_t) {
  if (event == ComMessage_Event_RESPONSE) *static_cast<int*>(user) = 1;
  if (event == ComMessage_Event_TIMEOUT || event == ComMessage_Event_ERROR) *static_cast<int*>(user) = -1;
  return 0;
}

void BM_RoundTripThroughTheRouter(benchmark::State& state) {
  Router router;
  if (!router.Start()) {
    state.SkipWithError("ovex-cloud did not start");
    return;
  }
  ComValue network = NewId();
  Side owner(router.port, network), device(router.port, network);
  // Both links up and both addresses learned by the router.
  uint64_t end = SystemMonotonicMS(nullptr) + 10000;
  while (!(CloudPeer_IsUp(&owner.peer) && CloudPeer_IsUp(&device.peer)) && SystemMonotonicMS(nullptr) < end) {
    owner.Work();
    device.Work();
  }
  for (Side* s : {&owner, &device}) {
    ComMessage* m = nullptr;
    wComDevice_CreateMessage(s->device, ComMessage_Type_UnAck, -1, &m);
    ComMessage_SetMethodString(m, "hello");
    m->dst = NewId();
    wComDevice_SendMessage(s->device, m, 1000, 0);
  }
  for (uint64_t until = SystemMonotonicMS(nullptr) + 300; SystemMonotonicMS(nullptr) < until;) {
    owner.Work();
    device.Work();
  }
  const std::string body((size_t)state.range(0), 'b');
  for (auto _ : state) {
    int done = 0;
    ComMessage* m = nullptr;
    if (wComDevice_CreateMessage(owner.device, ComMessage_Type_Request, -1, &m) != 0) {
      state.SkipWithError("no message");
      break;
    }
    ComMessage_SetMethodString(m, "point");
    m->dst = device.id;
    Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
    ComMessage_SetCallback(m, Answered, &done);
    wComDevice_SendMessage(owner.device, m, 5000, 0);
    while (done == 0) {
      owner.Work();
      device.Work();
    }
    if (done < 0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripThroughTheRouter)->Arg(100)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
