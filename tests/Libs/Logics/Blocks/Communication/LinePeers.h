// Shared by the communication block tests: the real monotonic clock, a layer
// above a network block that offers and keeps messages, and the frame peer
// (tests/Libs/wCom/Communication/frame_peer.py serve) as a child stopped by pid.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Logics/Logic.h"
#include "ProcessRun.h"
#include "TestSupport.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/ComValue.h"

namespace linepeers {

inline uint64_t RealMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

// The layer above a network block: offers "Ping" messages, keeps what arrives.
struct Upper {
  std::vector<std::string> received;  // "<method> <body hex>"
  std::string offer;
  int offers = 0;  // messages still to give
  static int Next(void* self, ComMessage* m, uint64_t) {
    Upper* u = static_cast<Upper*>(self);
    if (u->offers <= 0) return 0;
    u->offers--;
    ComMessage_SetMethodString(m, "Ping");
    Buffer_AddBuffer(&m->body, u->offer.data(), (uint32_t)u->offer.size());
    return 1;
  }
  static int Received(void* self, ComMessage* m, uint64_t) {
    Upper* u = static_cast<Upper*>(self);
    std::string method = m->method.type == ComValue_Type_STRING ? ComValue_ToString_ex(&m->method) : "-";
    u->received.push_back(method + " " + ovextest::Hex(Buffer_GetReadPtr(&m->body), m->body.unread));
    return 1;
  }
  // Joins this layer to a block's "Network" output.
  void Attach(Logic* program, unsigned id) {
    void* address = nullptr;
    LogicBlock* block = Logic_GetBlock(program, id);
    ASSERT_TRUE(block && LogicBlock_GetOutput(block, "NETWORK_LINE", "Network", &address) == 1);
    LogicsNetworkLine* line = static_cast<LogicsNetworkLine*>(address);
    line->upper = this;
    line->NextMessage = Next;
    line->MessageReceived = Received;
  }
  bool Got(const std::string& text) const {
    for (const std::string& r : received)
      if (r == text) return true;
    return false;
  }
};

// frame_peer.py serve, stopped by pid.
struct FramePeer {
  pid_t pid = -1;
  std::string name;  // the pty's path or the port
  std::string log;
  FramePeer(const std::string& folder, const char* kind, const std::string& sendHex = "") {
    log = folder + "/peer-" + kind + ".log";
    std::string nameFile = folder + "/peer-" + kind + ".name";
    std::vector<std::string> args = {"/usr/bin/python3",
                                     ovextest::SourceDir() + "/tests/Libs/wCom/Communication/frame_peer.py",
                                     "serve", kind, nameFile, log};
    if (!sendHex.empty()) args.push_back(sendHex);
    pid = ovextest::SpawnProcess(args, folder + "/peer-" + kind + ".out");
    for (int i = 0; i < 200 && !ovextest::FileExists(nameFile); i++) poll(nullptr, 0, 25);
    if (ovextest::FileExists(nameFile)) name = ovextest::ReadFile(nameFile);
  }
  ~FramePeer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Log() const { return ovextest::FileExists(log) ? ovextest::ReadFile(log) : ""; }
};

}  // namespace linepeers
