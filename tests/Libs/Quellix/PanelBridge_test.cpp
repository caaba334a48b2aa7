// The bridge's host side and the SH1106 driver over an in-memory byte stream
// that plays the bridge board: synchronisation, '-' failing what is outstanding,
// keep-alive spacing, pipelined acknowledgements, reads, the probe and tiles.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Quellix/I2C_Serial.h"
#include "Quellix/SH1106.h"

namespace {

struct Stream {
  std::deque<uint8_t> in;   // bridge -> host
  std::vector<uint8_t> out;  // host -> bridge
  int shortBy = 0;
  int opened = 0;
};

int Open(void* u) { return ++((Stream*)u)->opened, 0; }
int Read(void* u, uint8_t* b, int max) {
  Stream* s = (Stream*)u;
  int n = 0;
  while (n < max && !s->in.empty()) {
    b[n++] = s->in.front();
    s->in.pop_front();
  }
  return n;
}
int Write(void* u, const uint8_t* d, int n) {
  Stream* s = (Stream*)u;
  int k = n - s->shortBy;
  s->out.insert(s->out.end(), d, d + (k < 0 ? 0 : k));
  return k;
}
void Close(void*) {}

struct Events {
  std::vector<std::pair<int, int>> list;
};
void OnEvent(I2C_Serial*, int event, int code, void* u) { ((Events*)u)->list.push_back({event, code}); }

struct Acks {
  std::vector<std::pair<int, int>> list;
};
void OnAck(void* u, uint8_t address, int ack) { ((Acks*)u)->list.push_back({address, ack}); }

struct Reads {
  std::vector<std::string> list;
};
void OnRead(void* u, uint8_t, const uint8_t* data, uint32_t n) {
  ((Reads*)u)->list.push_back(data ? std::string((const char*)data, n) : std::string("FAILED"));
}

struct BridgeTest : ::testing::Test {
  Stream stream;
  Events events;
  I2C_Serial* b = nullptr;
  uint64_t now = 1000;
  void SetUp() override {
    ASSERT_EQ(0, StateMachineWorker_Initialize());
    ASSERT_EQ(0, I2C_Serial_Initialize(OnEvent, &events, &b));
    b->user = &stream;
    b->open = Open;
    b->read = Read;
    b->write = Write;
    b->close = Close;
  }
  void TearDown() override {
    I2C_Serial_Dispose(b);
    StateMachineWorker_Dispose();
  }
  void Run(uint64_t ms) {
    for (uint64_t end = now + ms; now < end; now += 10) I2C_Serial_Step(b, now);
  }
  void Sync() {
    Run(30);  // opened and drained
    stream.in.push_back('-');
    Run(300);
    ASSERT_EQ(3, b->state);
    stream.out.clear();
  }
};

TEST_F(BridgeTest, SynchronisesOnDashAndFramesWrites) {
  stream.in = {0x55, 0x2F};  // stale bytes are drained
  Run(50);
  EXPECT_EQ(1, stream.opened);
  EXPECT_EQ(2, b->state);
  const uint8_t data[] = {1, 2};
  EXPECT_EQ(-1, I2C_Serial_Write(b, 0x78, data, 2));  // not synchronised
  Sync();
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}), events.list);
  EXPECT_EQ(1, I2C_Serial_Ready(b));
  EXPECT_EQ(0, I2C_Serial_Write(b, 0x79, nullptr, 0));
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x00, 0x78, 0x1F}), stream.out);
  EXPECT_EQ(0, I2C_Serial_Ready(b));
  std::vector<uint8_t> big(256);
  EXPECT_EQ(-1, I2C_Serial_Write(b, 0x78, big.data(), 256));
  stream.shortBy = 1;
  EXPECT_EQ(0, I2C_Serial_Write(b, 0x78, data, 2));
  EXPECT_EQ(3, events.list.back().first);
}

TEST_F(BridgeTest, PipelinedAcksAndRestartFailsOutstanding) {
  Acks acks, other;
  ASSERT_EQ(0, I2C_Serial_RegisterDevice(b, 0x78, OnAck, &acks));
  ASSERT_EQ(0, I2C_Serial_RegisterDevice(b, 0x40, OnAck, &other));
  Sync();
  const uint8_t data[] = {0x80, 0xAF};
  I2C_Serial_Write(b, 0x78, data, 2);
  I2C_Serial_Write(b, 0x78, data, 2);
  stream.in = {0x2F, 0x2E};
  Run(30);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0x78, 1}}), acks.list);  // one answer per outstanding flag
  stream.in = {','};  // no read pending: only the ready flag
  Run(10);
  EXPECT_EQ(1, I2C_Serial_Ready(b));
  I2C_Serial_Write(b, 0x78, data, 2);
  stream.in = {'-'};
  Run(10);
  EXPECT_EQ(2, b->state);
  EXPECT_EQ((std::pair<int, int>{0x78, 0}), acks.list.back());
  EXPECT_EQ((std::pair<int, int>{0x40, 0}), other.list.back());
  EXPECT_EQ(-1, I2C_Serial_Write(b, 0x78, data, 2));
}

TEST_F(BridgeTest, KeepAliveOnlyWhenIdleAndOncePerSecond) {
  Sync();
  Run(3000);
  int keepAlives = 0;
  for (uint8_t c : stream.out) keepAlives += c == 0x1F;
  EXPECT_GE(keepAlives, 2);
  EXPECT_LE(keepAlives, 3);
  const uint8_t data[] = {1};
  I2C_Serial_Write(b, 0x78, data, 1);  // never answered
  stream.out.clear();
  Run(3000);
  EXPECT_TRUE(stream.out.empty());
}

TEST_F(BridgeTest, ReadsRepliesTimeoutsAndBadLengths) {
  Reads reads;
  EXPECT_EQ(-1, I2C_Serial_Read(b, 0x40, 2));
  Sync();
  EXPECT_EQ(-1, I2C_Serial_ReadFromReg(b, 0x40, 0x10, 2));  // no handler
  ASSERT_EQ(0, I2C_Serial_SetReadHandler(b, 0x40, OnRead, &reads));
  EXPECT_EQ(-1, I2C_Serial_Read(b, 0x40, 33));
  ASSERT_EQ(0, I2C_Serial_ReadFromReg(b, 0x40, 0x10, 2));
  EXPECT_EQ((std::vector<uint8_t>{0xFD, 0x40, 0x10, 2}), stream.out);
  stream.in = {',', 2, 'h', 'i'};
  Run(50);
  ASSERT_EQ(1u, reads.list.size());
  EXPECT_EQ("hi", reads.list[0]);
  ASSERT_EQ(0, I2C_Serial_Read(b, 0x40, 2));
  stream.in = {',', 3};  // longer than requested
  Run(30);
  EXPECT_EQ("FAILED", reads.list.back());
  ASSERT_EQ(0, I2C_Serial_Read(b, 0x40, 2));
  Run(300);  // no reply within 250 ms
  EXPECT_EQ(3u, reads.list.size());
  EXPECT_EQ("FAILED", reads.list.back());
  for (int i = 0; i < 7; i++) I2C_Serial_RegisterDevice(b, (uint8_t)(0x50 + 2 * i), OnAck, nullptr);
  EXPECT_EQ(-1, I2C_Serial_RegisterDevice(b, 0x70, OnAck, nullptr));
  EXPECT_EQ(0, I2C_Serial_RegisterDevice(b, 0x40, OnAck, nullptr));  // its own slot
}

TEST_F(BridgeTest, InputBytesBecomeEvents) {
  Sync();
  events.list.clear();
  stream.in = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xAD, 0xBD, 0xCD, 0x99};
  Run(200);
  std::vector<std::pair<int, int>> want = {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 7}, {4, 8}, {4, 4}, {4, 5}, {4, 6}};
  EXPECT_EQ(want, events.list);
}

struct Presence {
  std::vector<int> list;
};
void OnPresence(SH1106*, int present, void* u) { ((Presence*)u)->list.push_back(present); }

TEST_F(BridgeTest, DisplayProbeBringUpAndTiles) {
  SH1106* d;
  ASSERT_EQ(0, SH1106_Initialize(0x78, 0, I2C_Serial_Ready, I2C_Serial_Write, b, &d));
  Presence presence;
  SH1106_SetPresenceCallback(d, OnPresence, &presence);
  SH1106_SetAckSource(d, I2C_Serial_RegisterDevice);
  d->probeEnabled = 1;
  Sync();
  auto Step = [&](uint64_t ms, uint8_t answer) {
    for (uint64_t end = now + ms; now < end; now += 10) {
      I2C_Serial_Step(b, now);
      SH1106_Work(d, now);
      if (b->writeAckPending) stream.in.push_back(answer);
    }
  };
  Step(100, 0x2F);
  EXPECT_EQ(7, d->state);  // switched off first
  // The acknowledged switch-off and probes: present after the fourth observation.
  Step(1500 * 3 + 100, 0x2F);
  EXPECT_EQ(std::vector<int>{1}, presence.list);
  EXPECT_EQ(1, SH1106_Bringup(d));
  EXPECT_EQ(0, SH1106_Bringup(d));
  stream.out.clear();
  Step(1300, 0x2F);
  EXPECT_EQ(5, d->state);
  // The initialisation sequence, each command a write frame 0xFF 2 0x78 0x80 cmd 0x1F.
  ASSERT_GE(stream.out.size(), 26u * 6);
  EXPECT_EQ(0xAE, stream.out[4]);
  EXPECT_EQ(0xAF, stream.out[25 * 6 + 4]);
  uint8_t dirty[64] = {}, frame[1024] = {};
  stream.out.clear();
  Step(20, 0x2F);
  for (int i = 0; i < 5 && !I2C_Serial_Ready(b); i++, now += 10) I2C_Serial_Step(b, now);  // the last answer
  stream.out.clear();
  EXPECT_EQ(0, SH1106_Update(d, dirty, frame));
  EXPECT_TRUE(stream.out.empty());
  dirty[8 * 2 + 3] = 1;
  frame[128 * 2 + 48] = 0x5A;
  EXPECT_EQ(0, SH1106_Update(d, dirty, frame));
  // page 2, column 0x02 / 0x13, then 17 data bytes.
  std::vector<uint8_t> want = {0xFF, 2, 0x78, 0x80, 0xB2, 0x1F, 0xFF, 2, 0x78, 0x80, 0x02, 0x1F,
                               0xFF, 2, 0x78, 0x80, 0x13, 0x1F, 0xFF, 17, 0x78, 0x40, 0x5A};
  ASSERT_GE(stream.out.size(), want.size());
  EXPECT_EQ(want, std::vector<uint8_t>(stream.out.begin(), stream.out.begin() + want.size()));
  EXPECT_EQ(1, SH1106_Update(d, dirty, frame));  // acknowledgements outstanding
  Step(20, 0x2F);
  // At most three failed probes and one good keep it present; four failed make it absent.
  Step(1500 * 2 + 700, 0x2E);
  Step(1500, 0x2F);
  EXPECT_EQ(std::vector<int>{1}, presence.list);
  Step(1500 * 4 + 100, 0x2E);
  EXPECT_EQ((std::vector<int>{1, 0}), presence.list);
  SH1106_Bringdown(d);
  Step(20, 0x2F);
  EXPECT_EQ(7, d->state);
  SH1106_Dispose(d);
}

}  // namespace
