// Module delivery and the MCU scheduler: base64 and digest checks, the shared
// module cache, the MCU and RAM budgets, dispatch and the worker's deadline.
#include "WasmMcu/WasmMcuScheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "McuTestUtil.h"
#include "StateMachineWorker.h"
#include "WasmMcu/WasmMcu.h"
#include "WasmMcu/WasmMcuBlob.h"

using namespace mcutest;
using wasmtest::Bytes;

namespace {

struct BlobCase {
  std::string text;
  std::optional<std::string> sha;
  size_t cap;
  int code;
  std::string result;  // decoded bytes, or the error text
  uint32_t offset;
};

TEST(WasmMcuBlob, DecodesExactBase64Only) {
  const std::string abcSha = "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";  // of "ABC"
  const std::nullopt_t nullptr_ = std::nullopt;
  std::string upper = abcSha;
  for (char& c : upper) c = (char)toupper(c);
  const BlobCase cases[] = {
      {"QUJD", nullptr_, 100, 0, "ABC", 0},
      {"QUI=", nullptr_, 100, 0, "AB", 0},
      {"QQ==", nullptr_, 100, 0, "A", 0},
      {"QUJD", abcSha, 100, 0, "ABC", 0},
      {"QUJD", upper, 100, 0, "ABC", 0},
      {"QUJ=", nullptr_, 100, -3, "blob: non-zero padding bits", 2},
      {"QR==", nullptr_, 100, -3, "blob: non-zero padding bits", 1},
      {"QU=D", nullptr_, 100, -3, "blob: '=' inside the module text", 2},
      {"Q===", nullptr_, 100, -3, "blob: '=' inside the module text", 1},
      {"QUJ", nullptr_, 100, -3, "blob: the module text's length is not a multiple of 4", 3},
      {"QU D", nullptr_, 100, -3, "blob: a character outside the base64 alphabet", 2},
      {"QUJD\n", nullptr_, 100, -3, "blob: the module text's length is not a multiple of 4", 5},
      {"QUJD-_==", nullptr_, 100, -3, "blob: a character outside the base64 alphabet", 4},
      {"", nullptr_, 100, -2, "blob: the module text is empty", 0},
      {"QUJD", nullptr_, 2, -4, "blob: the module is larger than the cap", 0},
      {"QUJD", abcSha.substr(0, 63), 100, -5, "blob: sha256 is not 64 hex characters", 0},
      {"QUJD", abcSha + "0", 100, -5, "blob: sha256 is not 64 hex characters", 0},
      {"QUJ", abcSha + "0", 100, -5, "blob: sha256 is not 64 hex characters", 0},
      {"QUJE", abcSha, 100, -5, "blob: sha256 does not match the module", 0},
  };
  for (const BlobCase& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t live = wasmtest::Live();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    size_t length = 7;
    WasmError error;
    int rc = WasmMcuBlob_Decode(wasmtest::Alloc(), c.text.data(), c.text.size(), c.sha ? c.sha->c_str() : nullptr, c.cap, &bytes, &length, &error);
    EXPECT_EQ(rc, c.code);
    if (rc == 0) {
      EXPECT_EQ(std::string((const char*)bytes, length), c.result);
      WasmMcuBlob_Free(wasmtest::Alloc(), bytes);
    } else {
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(std::string(error.text), c.result);
      EXPECT_EQ(error.offset, c.offset);
    }
    EXPECT_EQ(wasmtest::Live(), live);
  }
  uint8_t* bytes;
  size_t length;
  EXPECT_EQ(WasmMcuBlob_Decode(nullptr, "QUJD", 4, nullptr, 10, &bytes, &length, nullptr), -1);
  size_t size = 9;
  EXPECT_EQ(WasmMcuBlob_DecodedSize("QUI=", 4, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(WasmMcuBlob_DecodedSize("QUI", 3, &size), -3);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(WasmMcuBlob_DecodedSize("", 0, &size), -2);
  EXPECT_EQ(WasmMcuBlob_DecodedSize(nullptr, 4, &size), -1);
  char hex[65];
  WasmMcuBlob_Sha256Hex((const uint8_t*)"ABC", 3, hex);
  EXPECT_EQ(std::string(hex), "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78");
  EXPECT_STREQ(WasmMcuBlob_CodeText(-5), "sha256 mismatch");
  EXPECT_STREQ(WasmMcuBlob_CodeText(-7), "unknown");
}

TEST(WasmMcuBlob, DeliveredModuleRunsAsAnMcu) {
  Env env;
  Bytes module = Fixture("toggle");
  std::string text((module.size() + 2) / 3 * 4, '\0');
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t k = 0;
  for (size_t i = 0; i < module.size(); i += 3) {
    uint32_t v = (uint32_t)module[i] << 16 | (i + 1 < module.size() ? module[i + 1] << 8 : 0) |
                 (i + 2 < module.size() ? module[i + 2] : 0);
    text[k++] = alphabet[v >> 18 & 63];
    text[k++] = alphabet[v >> 12 & 63];
    text[k++] = i + 1 < module.size() ? alphabet[v >> 6 & 63] : '=';
    text[k++] = i + 2 < module.size() ? alphabet[v & 63] : '=';
  }
  char sha[65];
  WasmMcuBlob_Sha256Hex(module.data(), module.size(), sha);
  uint8_t* bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(WasmMcuBlob_Decode(WasmMcuScheduler_Allocator(), text.data(), text.size(), sha, WASM_MAX_MODULE_BYTES,
                               &bytes, &length, nullptr),
            0);
  ASSERT_EQ(Bytes(bytes, bytes + length), module);
  WasmMcu* mcu = nullptr;
  EXPECT_EQ(WasmMcu_Create(bytes, (uint32_t)length, nullptr, nullptr, &mcu, nullptr), 0);
  WasmMcuBlob_Free(WasmMcuScheduler_Allocator(), bytes);  // the cache keeps its own copy
  ASSERT_NE(mcu, nullptr);
  EXPECT_EQ(WasmMcu_Start(mcu), 0);
  WasmMcu_Dispose(mcu);
}

class SchedulerTest : public ::testing::Test {
 protected:
  Env env_;
  std::vector<WasmMcu*> mcus_;
  void TearDown() override {
    for (WasmMcu* m : mcus_) WasmMcu_Dispose(m);
  }
  int Create(const Bytes& bytes, WasmError* error = nullptr) {
    WasmMcu* m = nullptr;
    int rc = WasmMcu_Create(bytes.data(), (uint32_t)bytes.size(), nullptr, nullptr, &m, error);
    if (m) mcus_.push_back(m);
    return rc;
  }
};

Bytes Busy(uint32_t clock = 250000, uint32_t pages = 1, const std::string& name = "t") {
  std::string wat = McuWat("(loop $l (br $l))");
  wat.replace(wat.find(" 1 1)"), 5, " " + std::to_string(pages) + " " + std::to_string(pages) + ")");
  return WithSection(wasmtest::Wat(wat), Def("\"clock\": " + std::to_string(clock) + ", \"ram\": " +
                                                std::to_string(pages * 65536) + ", \"name\": \"" + name + "\""));
}

TEST_F(SchedulerTest, IdenticalBytesShareOneCacheEntry) {
  Bytes bytes = Busy();
  ASSERT_EQ(Create(bytes), 0);
  ASSERT_EQ(Create(bytes), 0);
  EXPECT_EQ(mcus_[0]->module, mcus_[1]->module);
  EXPECT_EQ(WasmMcuModule_Refs(mcus_[0]->module), 2u);
  WasmMcuModule* entry = mcus_[0]->module;
  WasmMcu_Dispose(mcus_[0]);
  mcus_.erase(mcus_.begin());
  EXPECT_EQ(WasmMcuModule_Refs(entry), 1u);
  EXPECT_NE(WasmMcuModule_Module(entry), nullptr);
  WasmMcuSchedulerStats stats;
  WasmMcuScheduler_GetStats(&stats);
  EXPECT_EQ(stats.cacheEntries, 1u);
  EXPECT_EQ(stats.mcuCount, 1u);
  EXPECT_EQ(stats.ramSum, 65536u);
}

TEST_F(SchedulerTest, NinthDistinctModuleIsRefused) {
  Bytes base = wasmtest::Wat(McuWat("nop"));
  std::vector<WasmMcuModule*> entries;
  for (int i = 0; i < 9; i++) {
    Bytes bytes = WithSection(base, Def("\"pad\": " + std::to_string(i)));
    WasmMcuModule* entry = nullptr;
    WasmError error{};
    int rc = WasmMcuScheduler_AcquireModule(bytes.data(), (uint32_t)bytes.size(), &entry, &error);
    if (i < 8) {
      EXPECT_EQ(rc, 0);
      entries.push_back(entry);
    } else {
      EXPECT_EQ(rc, -5);
      EXPECT_EQ(entry, nullptr);
      EXPECT_EQ(error.text[0], '\0');
    }
  }
  for (WasmMcuModule* e : entries) WasmMcuScheduler_ReleaseModule(e);
  WasmMcuSchedulerStats stats;
  WasmMcuScheduler_GetStats(&stats);
  EXPECT_EQ(stats.cacheEntries, 0u);

  Bytes big(WASM_MAX_MODULE_BYTES + 1, 0);
  WasmMcuModule* entry = nullptr;
  WasmError error;
  EXPECT_EQ(WasmMcuScheduler_AcquireModule(big.data(), (uint32_t)big.size(), &entry, &error), -2);
  EXPECT_EQ(error.code, -4);
  EXPECT_STREQ(error.text, "module larger than WASM_MAX_MODULE_BYTES");
  Bytes junk = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(WasmMcuScheduler_AcquireModule(junk.data(), (uint32_t)junk.size(), &entry, &error), -2);
  EXPECT_EQ(WasmMcuScheduler_AcquireModule(nullptr, 4, &entry, nullptr), -4);
}

TEST_F(SchedulerTest, EightMcusAndFourMebibytesAtMost) {
  Bytes half = Busy(250000, 8);  // 524288 bytes of ram
  for (int i = 0; i < 8; i++) ASSERT_EQ(Create(half), 0) << i;
  WasmMcuSchedulerStats stats;
  WasmMcuScheduler_GetStats(&stats);
  EXPECT_EQ(stats.ramSum, WASM_MCU_RAM_BUDGET);
  WasmError error;
  EXPECT_EQ(Create(Busy(), &error), -5);
  EXPECT_STREQ(error.text, "too many MCUs, or the total MCU RAM budget is spent");
  EXPECT_EQ(error.code, -5);
  // Seven of 512 KiB and one of 1 MiB pass the RAM budget with only eight MCUs.
  WasmMcu_Dispose(mcus_.back());
  mcus_.pop_back();
  EXPECT_EQ(Create(Busy(250000, 16), &error), -5);
  EXPECT_EQ(WasmMcuScheduler_Count(), 7u);
  EXPECT_EQ(Create(Busy()), 0);
  EXPECT_EQ(WasmMcuScheduler_Get(7), mcus_.back());
  EXPECT_EQ(WasmMcuScheduler_Get(8), nullptr);
}

TEST_F(SchedulerTest, PassSharesItsBudgetAndTellsTheWorkerWhenToWake) {
  uint32_t ms = 0;
  EXPECT_EQ(WasmMcuScheduler_NextDeadlineMs(g_Now, &ms), 0);
  EXPECT_EQ(g_StateMachineWorker.prioTasks.first, nullptr);
  ASSERT_EQ(Create(Busy()), 0);
  EXPECT_EQ(g_StateMachineWorker.prioTasks.first, nullptr);  // added, not started
  ASSERT_EQ(WasmMcu_Start(mcus_[0]), 0);
  EXPECT_NE(g_StateMachineWorker.prioTasks.first, nullptr);

  g_Now += 1;  // 250 instructions of credit
  WasmMcuScheduler_Dispatch(g_Now);
  WasmMcuSchedulerStats stats;
  WasmMcuScheduler_GetStats(&stats);
  EXPECT_EQ(stats.instructions, 250u);
  EXPECT_EQ(stats.largestPass, 250u);
  EXPECT_EQ(mcus_[0]->instructions, 250u);
  WasmMcuScheduler_Dispatch(g_Now);  // no credit left
  WasmMcuScheduler_GetStats(&stats);
  EXPECT_EQ(stats.instructions, 250u);
  EXPECT_EQ(stats.passes, 2u);
  EXPECT_EQ(WasmMcuScheduler_NextDeadlineMs(g_Now, &ms), 1);
  EXPECT_EQ(ms, 1u);
  EXPECT_EQ(StateMachineWorker_SleepCapMs(g_Now, 20), 1u);

  // The worker's priority task runs the dispatch.
  g_Now += 1;
  StateMachineWorker_Work(&g_Now);
  EXPECT_EQ(mcus_[0]->instructions, 500u);

  EXPECT_EQ(WasmMcu_Stop(mcus_[0]), 0);
  EXPECT_EQ(WasmMcuScheduler_NextDeadlineMs(g_Now, &ms), 0);
  StateMachineWorker_Work(&g_Now);  // frees the deleted task
  EXPECT_EQ(g_StateMachineWorker.prioTasks.first, nullptr);
}

TEST_F(SchedulerTest, CursorTakesTurnsWhenTheBudgetIsShort) {
  ASSERT_EQ(Create(Busy(250000, 1, "a")), 0);
  ASSERT_EQ(Create(Busy(250000, 1, "b")), 0);
  for (WasmMcu* m : mcus_) ASSERT_EQ(WasmMcu_Start(m), 0);
  WasmMcuScheduler_SetDispatchBudget(125);
  EXPECT_EQ(WasmMcuScheduler_GetDispatchBudget(), 125u);
  for (int i = 0; i < 10; i++) {
    g_Now += 1;
    WasmMcuScheduler_Dispatch(g_Now);
  }
  EXPECT_EQ(mcus_[0]->instructions, 625u);
  EXPECT_EQ(mcus_[1]->instructions, 625u);
  WasmMcuScheduler_SetDispatchBudget(0);
  EXPECT_EQ(WasmMcuScheduler_GetDispatchBudget(), 250u);
}

TEST(SchedulerLifecycle, DisposeFreesEveryMcuAndTheDeadlineHook) {
  Env env;
  EXPECT_EQ(WasmMcuScheduler_Initialize(), -1);
  EXPECT_EQ(g_StateMachineWorker.deadline, &WasmMcuScheduler_NextDeadlineMs);
  Bytes bytes = Busy();
  WasmMcu* m = nullptr;
  ASSERT_EQ(WasmMcu_Create(bytes.data(), (uint32_t)bytes.size(), nullptr, nullptr, &m, nullptr), 0);
  ASSERT_EQ(WasmMcu_Start(m), 0);
  WasmMcuScheduler_Dispose();
  EXPECT_EQ(WasmMcuScheduler_IsInitialized(), 0);
  EXPECT_EQ(g_StateMachineWorker.deadline, nullptr);
  EXPECT_EQ(WasmMcu_Create(bytes.data(), (uint32_t)bytes.size(), nullptr, nullptr, &m, nullptr), -6);
  EXPECT_EQ(WasmMcuScheduler_Initialize(), 0);
}

}  // namespace
