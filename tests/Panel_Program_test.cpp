// The controller program with both simulators as scripts/run starts them: the
// I/O board on <root>/dev/ttyUSB4 and the front panel on <root>/dev/ttyUSB3,
// all started and stopped by pid. The panel's frames are read through its
// control socket and compared with the renderer's own drawing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerProcess.h"
#include "ProcessRun.h"
#include "Quellix/Oled/Display.h"
#include "Quellix/Oled/DisplayFonts.h"
#include "Quellix/Oled/OledView.h"
#include "TestSupport.h"
#include "portability.h"

namespace {

using controllertest::Poll;

void SleepMsFor(int ms) { usleep((useconds_t)ms * 1000); }

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

std::string Ask(const std::string& control, const std::string& line) { return ovextest::AskLine(control, line); }

const uint8_t* DefaultFont(const char*, void*) { return Monospaced_plain_8; }
int NoPoint(const char*, OledReading*, void*) { return 0; }

// The panel's "frame" answer for what draw puts into a frame buffer.
std::string Frame(void (*draw)(Display*)) {
  Display* d = nullptr;
  EXPECT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &d), 0);
  Display_Clear(d);
  draw(d);
  std::string out = "ok ";
  static const char* kHex = "0123456789abcdef";
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x += 8) {
      uint8_t byte = 0;
      for (int b = 0; b < 8; b++) byte |= (uint8_t)(((d->buffer[x + b + 128 * (y / 8)] >> (y % 8)) & 1) << (7 - b));
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  Display_Dispose(d);
  return out;
}

class PanelProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system(("mkdir -p '" + data_ + "' '" + root_ + "/dev'").c_str()), 0);
    silent_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent_, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent_, (sockaddr*)&address, sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(silent_, (sockaddr*)&address, &length), 0);
    silentPort_ = std::to_string(ntohs(address.sin_port));
  }
  void TearDown() override {
    controller_.Kill();
    Stop(panel_);
    Stop(board_);
    if (silent_ >= 0) close(silent_);
  }
  ovextest::TempDir dir_{false};
  std::string data_ = dir_ / "data";
  std::string root_ = dir_ / "root";
  std::string control_ = dir_ / "panel.sock";
  controllertest::Controller controller_;
  pid_t board_ = -1, panel_ = -1;
  int silent_ = -1;
  std::string silentPort_;
};

// "No pages" once the display is up, the PIN dial on a 600 ms hold at home,
// the display off 30 s after the last input and on again at a knob step.
TEST_F(PanelProgram, NoPagesThePinDialOnAHoldSleepAndWake) {
  board_ = ovextest::StartProgram({OVEX_BOARD_PROGRAM, "--link", root_ + "/dev/ttyUSB4", "--control", dir_ / "board.sock"});
  panel_ = ovextest::StartProgram({OVEX_PANEL_PROGRAM, "--link", root_ + "/dev/ttyUSB3", "--control", control_, "--folder", dir_.path()});
  ASSERT_TRUE(Poll([&] { return access((root_ + "/dev/ttyUSB3").c_str(), F_OK) == 0 &&
                                access((root_ + "/dev/ttyUSB4").c_str(), F_OK) == 0 &&
                                access(control_.c_str(), F_OK) == 0; }, 20000));
  // No cloud: the router is a loopback port that never answers.
  ASSERT_TRUE(controller_.Start(data_, root_,
                                {"rp-router=127.0.0.1", "rp-router-port=" + silentPort_, "dns-server=127.0.0.1",
                                 "dns-port=" + silentPort_, "ntp-server=127.0.0.1", "ntp-port=" + silentPort_},
                                dir_ / "controller.out"));
  std::string noPages = Frame([](Display* d) { Display_DrawString(d, 64, 28, "No pages", Monospaced_plain_8, 2, 0); });
  ASSERT_TRUE(Poll([&] { return Ask(control_, "frame") == noPages; }, 90000))
      << Ask(control_, "state") << "\n" << ovextest::ReadFile(dir_ / "controller.out");
  EXPECT_EQ(Ask(control_, "state").rfind("ok on", 0), 0u);
  ASSERT_TRUE(ovextest::FileExists(dir_ / "panel.png"));

  // Input bytes queue behind the acknowledgements of a whole frame (the bridge
  // reads one byte per pass): the hold is timed once the panel only probes.
  auto frames = [&] {
    std::string state = Ask(control_, "state");
    size_t at = state.find(" frames ");
    return at == std::string::npos ? 0L : atol(state.c_str() + at + 8);
  };
  long last = frames();
  ASSERT_TRUE(Poll([&] {
    SleepMsFor(1000);
    long now = frames(), delta = now - last;
    last = now;
    return delta <= 2;
  }, 30000));
  EXPECT_EQ(Ask(control_, "hold 700"), "ok");
  std::string pin = Frame([](Display* d) {
    static const int values[4] = {0, 0, 0, 0};
    static const OledResolvers resolvers = {DefaultFont, NoPoint, nullptr};
    OledView_RenderPinEntry(d, values, 0, 4, 0, &resolvers);
  });
  ASSERT_TRUE(Poll([&] { return Ask(control_, "frame") == pin; }, 5000))
      << Ask(control_, "state") << Ask(control_, "log") << "\n" << ovextest::ReadFile(dir_ / "controller.out");
  uint64_t released = SystemMonotonicMS(nullptr);

  ASSERT_TRUE(Poll([&] { return Ask(control_, "state").rfind("ok off", 0) == 0; }, 45000));
  uint64_t idle = SystemMonotonicMS(nullptr) - released;
  EXPECT_GE(idle, 29000u);
  EXPECT_LE(idle, 36000u);
  EXPECT_EQ(Ask(control_, "knob 1"), "ok");
  EXPECT_TRUE(Poll([&] { return Ask(control_, "state").rfind("ok on", 0) == 0; }, 3000)) << Ask(control_, "state");
  EXPECT_EQ(controller_.Quit(60000), 0);
}

}  // namespace
