// The board phase of the factory reset against the board simulator in-process.
// The simulated board stays silent for 5 s after "EraseEEPROM" and the link
// needs 3 s of silence to call it offline: the phase's 5000 ms ceiling comes
// first, and the board's EEPROM reset goes on to "Done" after the hand-over.
#include <gtest/gtest.h>

#include <algorithm>

#include "BoardLinkFixture.h"
#include "FactoryResetMcu.h"

namespace {

int s_Finished = 0;
void Finish() { s_Finished++; }
int NoRom(const char*, unsigned, uint8_t, char*, size_t, uint32_t*) { return -3; }

struct FactoryResetBoard : boardtest::Link {
  void SetUp() override {
    boardtest::Link::SetUp();
    FactoryResetMcu_Clear();
    FactoryResetMcu_SetRomFinder(NoRom);
    s_Finished = 0;
  }
  void TearDown() override {
    FactoryResetMcu_Clear();
    FactoryResetMcu_SetRomFinder(nullptr);
    boardtest::Link::TearDown();
  }
};

TEST_F(FactoryResetBoard, TheCeilingHandsOverWhileTheBoardResetsItsEeprom) {
  Run(10000);
  ASSERT_TRUE(AllSynced());
  ASSERT_TRUE(g_Hardware->online);
  board.log.clear();
  uint64_t start = vdtest::g_Mono;
  FactoryResetMcu_Start(g_Hardware, start, Finish);
  ASSERT_EQ(FactoryResetMcu_GetState(), 1);
  EXPECT_EQ(vdtest::Lines("Factory reset: EEPROM reset requested, waiting for the MCU to format and reboot"), 1);
  while (FactoryResetMcu_GetState() == 1 && vdtest::g_Mono - start < 10000) {
    Run(10);
    FactoryResetMcu_Work(vdtest::g_Mono);
  }
  EXPECT_EQ(vdtest::g_Mono - start, 5000u);
  EXPECT_EQ(vdtest::Lines("Factory reset: MCU phase over (ceiling reached during the EEPROM reset)"), 1);
  EXPECT_NE(std::find(board.log.begin(), board.log.end(), "EraseEEPROM"), board.log.end());
  EXPECT_EQ(g_Hardware->eraseState, 2) << Hardware_EraseState_Str[g_Hardware->eraseState];  // "Rebooting"
  FactoryResetMcu_Work(vdtest::g_Mono);
  EXPECT_EQ(FactoryResetMcu_GetState(), 4);
  EXPECT_EQ(s_Finished, 1);
  // The board comes back on its defaults; the record reaches "Done".
  Run(10000);
  EXPECT_EQ(g_Hardware->eraseState, 4) << Hardware_EraseError_Str[g_Hardware->eraseError];
  EXPECT_TRUE(g_Hardware->online);
  FactoryResetMcu_Work(vdtest::g_Mono);
  EXPECT_EQ(s_Finished, 1);
}

}  // namespace
