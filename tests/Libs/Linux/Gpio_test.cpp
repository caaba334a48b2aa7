// GPIO lines, status LEDs and the button on a fake /sys/class/gpio tree of plain
// files under a temporary system root, on an injected clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Button.h"
#include "Linux/StatusLed.h"
#include "Linux/SysfsGpio.h"
#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

std::vector<std::string> g_Lines;
void CaptureWrite(OLogSink*, const OLogRecord* r) { g_Lines.push_back(std::string(r->tag ? r->tag : "") + ": " + r->text); }
OLogSink g_Sink = {"capture", 0, CaptureWrite, nullptr, nullptr};

struct FakeGpio {
  ovextest::TempDir dir{false};
  std::string base;
  FakeGpio() {
    base = dir.path() + "/sys/class/gpio";
    mkdir((dir.path() + "/sys").c_str(), 0755);
    mkdir((dir.path() + "/sys/class").c_str(), 0755);
    mkdir(base.c_str(), 0755);
    ovextest::WriteFile(base + "/export", "");
    SystemRoot_Set(dir.path().c_str());
  }
  ~FakeGpio() { SystemRoot_Set(""); }
  void Line(int gpio, const char* value = "0") {
    std::string d = base + "/gpio" + std::to_string(gpio);
    mkdir(d.c_str(), 0755);
    ovextest::WriteFile(d + "/direction", "");
    ovextest::WriteFile(d + "/active_low", "");
    ovextest::WriteFile(d + "/value", value);
  }
  std::string Read(int gpio, const char* attr) { return ovextest::ReadFile(base + "/gpio" + std::to_string(gpio) + "/" + attr); }
  void Set(int gpio, const char* value) { ovextest::WriteFile(base + "/gpio" + std::to_string(gpio) + "/value", value); }
};

struct GpioTest : ::testing::Test {
  FakeGpio gpio;
  void SetUp() override {
    OLog_Initialize();
    OLog_AddSink(&g_Sink);
    g_Lines.clear();
    SysfsGpio_ResetLogOnce();
  }
  void TearDown() override {
    StatusLed_Dispose();
    g_SysfsGpioHooks = {nullptr};
    Portability_SetClockHooks(nullptr);
    OLog_Shutdown();
  }
};

// The sleep hook creates the line's folder while the exporter waits for it.
FakeGpio* s_Gpio = nullptr;
int s_Sleeps = 0;
int s_CreateAfter = 0;
void SleepCreates(uint32_t us) {
  EXPECT_EQ(us, 10000u);
  if (++s_Sleeps == s_CreateAfter) s_Gpio->Line(7);
}

TEST_F(GpioTest, ExportWaitsForTheDirectionFileAndTakesAnExportedLine) {
  // Created after the fifth sleep: the sixth attempt writes it.
  s_Gpio = &gpio;
  s_Sleeps = 0;
  s_CreateAfter = 5;
  PortabilityClockHooks hooks = {nullptr, nullptr, SleepCreates};
  Portability_SetClockHooks(&hooks);
  EXPECT_EQ(SysfsGpio_Export(7, 1, 1), 0);
  EXPECT_EQ(s_Sleeps, 5);
  EXPECT_EQ(ovextest::ReadFile(gpio.base + "/export"), "7");
  EXPECT_EQ(gpio.Read(7, "direction"), "out");
  EXPECT_EQ(gpio.Read(7, "active_low"), "1");

  // Never created: 20 attempts, 19 sleeps, then the error.
  s_Sleeps = 0;
  s_CreateAfter = 100;
  EXPECT_EQ(SysfsGpio_Export(8, 0, 0), -2);
  EXPECT_EQ(s_Sleeps, 19);
  ASSERT_FALSE(g_Lines.empty());
  EXPECT_EQ(g_Lines.back(), "SysfsGpio: gpio8: direction write failed errno=-2");

  // An exported line answers -16 on export: that is success.
  g_SysfsGpioHooks.writeAttr = [](const char* path, const char* text) {
    if (std::string(path).find("/export") != std::string::npos) return -16;
    g_SysfsGpioHooks.writeAttr = nullptr;
    int rc = SysfsGpio_WriteAttr(path, text);
    g_SysfsGpioHooks.writeAttr = [](const char* p, const char* t) {
      if (std::string(p).find("/export") != std::string::npos) return -16;
      FILE* f = fopen(p, "w");
      if (!f) return -2;
      fputs(t, f);
      fclose(f);
      return 0;
    };
    return rc;
  };
  gpio.Line(9);
  EXPECT_EQ(SysfsGpio_Export(9, 0, 0), 0);
  EXPECT_EQ(gpio.Read(9, "direction"), "in");
  g_SysfsGpioHooks.writeAttr = [](const char*, const char*) { return -13; };
  EXPECT_EQ(SysfsGpio_Export(9, 0, 0), -13);
  EXPECT_EQ(g_Lines.back(), "SysfsGpio: gpio9: export failed errno=-13");
  EXPECT_EQ(SysfsGpio_Export(-1, 0, 0), -22);
  EXPECT_EQ(SysfsGpio_Open(-1), -22);
  EXPECT_EQ(SysfsGpio_Read(-1), -9);
  EXPECT_EQ(SysfsGpio_Write(-1, 1), -9);
  EXPECT_EQ(SysfsGpio_Open(55), -2);
  EXPECT_EQ(g_Lines.back(), "SysfsGpio: gpio55: open value failed errno=-2");
}

TEST_F(GpioTest, LedsBlinkInTheirPhasesAndWriteOnlyChanges) {
  gpio.Line(22, "x");
  gpio.Line(18, "x");
  // gpio 23 has no folder: that channel stays dark and its error is the result.
  PortabilityClockHooks hooks = {nullptr, nullptr, [](uint32_t) {}};
  Portability_SetClockHooks(&hooks);
  EXPECT_EQ(StatusLed_Initiate(22, 18, 23), -2);
  EXPECT_EQ(g_Lines.back(), "StatusLed: channel 2 (gpio23) unavailable: -2");
  EXPECT_EQ(gpio.Read(22, "value"), "0");
  EXPECT_EQ(gpio.Read(22, "direction"), "out");
  StatusLed_Set(0, 2);
  StatusLed_Set(1, 3);
  StatusLed_Set(2, 1);
  // (time, LED 0, LED 1): the slow phase flips every 500 ms, the fast every 100 ms.
  struct Step { uint64_t now; const char* led0; const char* led1; };
  const Step steps[] = {{1000, "1", "1"}, {1099, "1", "1"}, {1100, "1", "0"}, {1200, "1", "1"},
                        {1499, "1", "0"}, {1500, "0", "0"}, {1999, "0", "1"}, {2000, "1", "1"}};
  for (const Step& s : steps) {
    if (s.now == 1200) StatusLed_Set(0, 2);  // the same mode again keeps the phase
    StatusLed_Work(s.now);
    EXPECT_EQ(gpio.Read(22, "value"), s.led0) << s.now;
    EXPECT_EQ(gpio.Read(18, "value"), s.led1) << s.now;
  }
  // Only changes are written: a value changed behind its back stays.
  StatusLed_Set(1, 1);
  StatusLed_Work(2001);
  EXPECT_EQ(gpio.Read(18, "value"), "1");
  gpio.Set(18, "z");
  StatusLed_Work(2002);
  EXPECT_EQ(gpio.Read(18, "value"), "z");
  StatusLed_Set(3, 1);  // ignored
  StatusLed_Set(1, 9);  // unknown modes show off
  StatusLed_Work(2003);
  EXPECT_EQ(gpio.Read(18, "value"), "0");
  StatusLed_Dispose();
  EXPECT_EQ(gpio.Read(22, "value"), "0");
  EXPECT_EQ(StatusLed_GetMode(0), 0);
}

struct Call {
  int clicks;
  uint64_t length;
};
std::vector<Call> g_Calls;
void Listener(void* user, int clicks, uint64_t length) {
  EXPECT_EQ(user, &g_Calls);
  g_Calls.push_back({clicks, length});
}

TEST_F(GpioTest, ButtonDebouncesCountsClicksAndReportsTheFirstPress) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, const char*>> levels;  // from this time the value file holds this
    uint64_t until;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"bounce under 50 ms", {{1000, "1"}, {1040, "0"}}, 3000, {}},
      {"one press of 300 ms", {{1000, "1"}, {1300, "0"}}, 3000, {{1, 300}}},
      {"double click within 500 ms", {{1000, "1"}, {1200, "0"}, {1600, "1"}, {1700, "0"}}, 3000, {{2, 200}}},
      {"two presses 600 ms apart", {{1000, "1"}, {1200, "0"}, {1800, "1"}, {1900, "0"}}, 4000, {{1, 200}, {1, 100}}},
      {"bouncy press", {{1000, "1"}, {1010, "0"}, {1020, "1"}, {1520, "0"}}, 3000, {{1, 500}}},
  };
  for (const Case& c : cases) {
    gpio.Line(24);
    Button b;
    ASSERT_EQ(Button_InitiateLinux(&b, 24, 500, 1), 0) << c.name;
    EXPECT_EQ(gpio.Read(24, "direction"), "in");
    EXPECT_EQ(gpio.Read(24, "active_low"), "1");
    ASSERT_EQ(Button_Attach(&b, Listener, &g_Calls), 0);
    EXPECT_EQ(Button_Attach(&b, nullptr, nullptr), -1);
    g_Calls.clear();
    size_t next = 0;
    for (uint64_t now = 900; now <= c.until; now += 10) {
      while (next < c.levels.size() && c.levels[next].first <= now) gpio.Set(24, c.levels[next++].second);
      Button_Work(&b, now);
    }
    ASSERT_EQ(g_Calls.size(), c.calls.size()) << c.name;
    for (size_t i = 0; i < c.calls.size(); i++) {
      EXPECT_EQ(g_Calls[i].clicks, c.calls[i].clicks) << c.name;
      // Debounce shifts both edges alike.
      EXPECT_EQ(g_Calls[i].length, c.calls[i].length) << c.name;
    }
    Button_Detach(&b, Listener, &g_Calls);
    EXPECT_EQ(b.listeners.count, 0);
    Button_Dispose(&b);
    EXPECT_EQ(b.gpio, -1);
  }
  // A button whose line cannot be opened never fires.
  Button dead;
  EXPECT_EQ(Button_InitiateLinux(&dead, 66, 500, 1), -1);
  EXPECT_EQ(g_Lines.back(), "Button: Button_InitiateLinux: gpio66 export failed (-2); the button will never fire");
  Button_Dispose(&dead);
  ASSERT_EQ(Button_InitiateGlobal(3, 500), 0);
  EXPECT_EQ(Button_InitiateGlobal(3, 500), 1);
  Button_DisposeGlobal();
  EXPECT_EQ(g_Button, nullptr);
}

}  // namespace
