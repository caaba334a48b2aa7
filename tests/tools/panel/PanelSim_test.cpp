// The panel stand-in from its bytes: write and read frames and their answers,
// keep-alives, the SH1106 model's addressing and orientation, the knob and
// button bytes, the start byte; its PNG read back by python3-pil pixel for
// pixel and validated by pngcheck; the program on a pseudo-terminal with its
// control socket.
#include "PanelSim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "Serial.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace panelsim;

Bytes Feed(Panel* p, const Bytes& bytes) {
  PanelSim_Feed(p, bytes.data(), bytes.size());
  return PanelSim_TakeOutput(p);
}

// A write frame to the display: the control byte and its bytes.
Bytes Frame(uint8_t address, const Bytes& payload) {
  Bytes f;
  f.reserve(payload.size() + 4);
  f.push_back(0xFF);
  f.push_back((uint8_t)payload.size());
  f.push_back(address);
  for (uint8_t b : payload) f.push_back(b);  // (insert trips a false g++ 12 bounds warning)
  f.push_back(0x1F);
  return f;
}
Bytes Command(uint8_t c) { return Frame(0x78, {0x80, c}); }

struct PanelSimBytes : ::testing::Test {
  Panel p;
  void SetUp() override {
    PanelSim_Initialize(&p, -1, false, "");
    PanelSim_Step(&p, 1000);
    ASSERT_EQ(PanelSim_TakeOutput(&p), Bytes{'-'});
  }
};

TEST_F(PanelSimBytes, FramesGetTheBridgesAnswers) {
  struct Case {
    const char* what;
    Bytes in, out;
  };
  const Case cases[] = {
      {"display on", Command(0xAF), {0x2F}},
      {"empty write", {0xFF, 0x00, 0x78, 0x1F}, {0x2F}},
      {"read flag cleared", {0xFF, 0x02, 0x79, 0x80, 0xE3, 0x1F}, {0x2F}},
      {"another address", Frame(0x7A, {0x80, 0xAE}), {0x2E}},
      {"keep-alive", {0x1F}, {}},
      {"stray bytes", {0x00, 0x42, 0x2D}, {}},
      {"read: status, display on", {0xFE, 0x79, 0x02}, {',', 2, 0x00, 0x00}},
      {"read a register", {0xFD, 0x78, 0x00, 0x01}, {',', 1, 0x00}},
      {"read of 33 bytes", {0xFE, 0x79, 33}, {}},
      {"read of 0 bytes", {0xFD, 0x78, 0x00, 0}, {}},
      {"unterminated write, then a frame", {0xFF, 0x01, 0x78, 0x80, 0x00, 0x1F}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Feed(&p, c.in), c.out) << c.what;
  EXPECT_TRUE(p.display.on);
  EXPECT_EQ(p.keepAlives, 2u);  // and the terminator of the unterminated frame, taken alone
  // A frame in pieces is answered once whole.
  Bytes f = Command(0xAE);
  EXPECT_EQ(Feed(&p, Bytes(f.begin(), f.begin() + 3)), Bytes{});
  EXPECT_EQ(Feed(&p, Bytes(f.begin() + 3, f.end())), Bytes{0x2F});
  EXPECT_FALSE(p.display.on);
  EXPECT_EQ(Feed(&p, {0xFE, 0x79, 0x01}), (Bytes{',', 1, 0x40}));  // status: display off
  // Switched absent: every write goes unanswered on the bus, nothing is stored.
  PanelSim_SetPresent(&p, false);
  EXPECT_EQ(Feed(&p, Command(0xAF)), Bytes{0x2E});
  EXPECT_FALSE(p.display.on);
}

TEST_F(PanelSimBytes, TheModelAddressesPagesAndColumnsAndTakesArgumentsFromTheNextWrite) {
  for (uint8_t c : {0xAF, 0xB3, 0x02, 0x10}) Feed(&p, Command(c));
  Bytes data = {0x40};
  for (int i = 0; i < 16; i++) data.push_back((uint8_t)(i + 1));
  EXPECT_EQ(Feed(&p, Frame(0x78, data)), Bytes{0x2F});
  EXPECT_EQ(p.display.ram[3][2], 1);
  EXPECT_EQ(p.display.ram[3][17], 16);
  EXPECT_EQ(p.display.column, 18);
  EXPECT_TRUE(PanelSim_Pixel(&p, 0, 24));  // byte 1, bit 0: visible column 0, row 24
  EXPECT_FALSE(PanelSim_Pixel(&p, 0, 25));
  // Arguments: 0x10 after 0x81 is the contrast, not a column address.
  Feed(&p, Command(0x81));
  Feed(&p, Command(0x10));
  EXPECT_EQ(p.display.contrast, 0x10);
  EXPECT_EQ(p.display.column, 18);
  // Columns stop at 131; one control byte with Co set carries one byte, then another control byte.
  Feed(&p, Frame(0x78, {0x80, 0x03, 0x80, 0x18, 0xC0, 0xAA, 0x40, 0xBB, 0xCC}));
  EXPECT_EQ(p.display.ram[3][131], 0xAA);
  EXPECT_EQ(p.display.column, 132);
  // Orientation: segment remap and scan direction mirror the visible frame.
  Feed(&p, Command(0xA1));
  EXPECT_TRUE(PanelSim_Pixel(&p, 127, 24));
  Feed(&p, Command(0xC8));
  EXPECT_TRUE(PanelSim_Pixel(&p, 127, 39));
  Feed(&p, Command(0xA0));
  Feed(&p, Command(0xC0));
  Feed(&p, Command(0x41));  // start line 1
  EXPECT_TRUE(PanelSim_Pixel(&p, 0, 23));
  Feed(&p, Command(0x40));
  Feed(&p, Command(0xAE));
  EXPECT_FALSE(PanelSim_Pixel(&p, 0, 24));  // dark while off
}

TEST_F(PanelSimBytes, KnobAndButtonBytesAndTheStartByte) {
  PanelSim_Knob(&p, +5);
  PanelSim_Knob(&p, -6);
  PanelSim_ButtonDown(&p);
  PanelSim_ButtonUp(&p);
  EXPECT_EQ(PanelSim_TakeOutput(&p), (Bytes{0x0F, 0x0E, 0x0B, 0x0A, 0x0A, 0x0C, 0x0D}));
  // A silent host is told again once a second after 3 s; a talking one is not.
  PanelSim_Step(&p, 2500);
  EXPECT_EQ(PanelSim_TakeOutput(&p), Bytes{'-'});
  PanelSim_Step(&p, 3000);
  EXPECT_EQ(PanelSim_TakeOutput(&p), Bytes{});
  PanelSim_Step(&p, 3600);
  EXPECT_EQ(PanelSim_TakeOutput(&p), Bytes{'-'});
  Feed(&p, {0x1F});
  for (uint64_t t = 3700; t < 6000; t += 100) PanelSim_Step(&p, t);
  EXPECT_EQ(PanelSim_TakeOutput(&p), Bytes{});
  PanelSim_Restart(&p);
  EXPECT_EQ(PanelSim_TakeOutput(&p), Bytes{'-'});
}

// Our PNG encoder against python3-pil (pixel for pixel) and pngcheck.
TEST_F(PanelSimBytes, ThePictureIsAValidPngOfTheVisibleFrame) {
  ovextest::TempDir dir(false);
  p.folder = dir.path();
  Feed(&p, Command(0xAF));
  for (int page = 0; page < 8; page++) {
    Feed(&p, Command((uint8_t)(0xB0 + page)));
    Feed(&p, Command(0x00));
    Feed(&p, Command(0x10));
    Bytes data = {0x40};
    for (int c = 0; c < 132; c++) data.push_back((uint8_t)((c * 37 + page * 11) ^ (c >> 2)));
    Feed(&p, Frame(0x78, data));
  }
  PanelSim_Step(&p, 2000);
  std::string png = PanelSim_PicturePath(&p);
  ASSERT_TRUE(ovextest::FileExists(png));
  EXPECT_EQ(p.pictures, 1u);
  std::string bits;
  for (uint8_t v : PanelSim_Visible(&p)) bits += v ? '1' : '0';
  ovextest::WriteFile(dir / "expected.txt", bits);
  std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "assert im.size == (128, 64), im.size\nim = im.convert('L')\n"
                       "got = ''.join('1' if im.getpixel((x, y)) else '0' for y in range(64) for x in range(128))\n"
                       "sys.exit(0 if got == open(sys.argv[2]).read() else 1)\n";
  ovextest::WriteFile(dir / "check.py", script);
  EXPECT_EQ(system(("/usr/bin/python3 " + dir / "check.py" + " " + png + " " + dir / "expected.txt").c_str()), 0);
  EXPECT_EQ(system(("pngcheck -q " + png + " >/dev/null").c_str()), 0);
  PanelSim_Step(&p, 2010);
  EXPECT_EQ(p.pictures, 1u);  // unchanged: not rewritten
}

std::string Ask(const std::string& control, const std::string& line) { return ovextest::AskLine(control, line); }

// The program: its terminal opened as a serial port like the controller's, the
// start byte, answers, knob bytes on command, the picture and its state.
TEST(PanelSimProgram, AnswersOnItsTerminalAndTakesCommands) {
  ovextest::TempDir dir(false);
  std::string link = dir / "ttyUSB3", control = dir / "panel.sock";
  pid_t pid = ovextest::StartProgram({OVEX_PANEL_PROGRAM, "--link", link, "--control", control, "--folder", dir.path()});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1000 && access(control.c_str(), F_OK) != 0; i++) usleep(10000);
  Serial port;
  ASSERT_EQ(Serial_Initialize(&port, link.c_str(), 115200, 8, 'n', 1), 0);
  ASSERT_EQ(Serial_Open(&port), 0);
  auto readFor = [&](int ms) {
    Bytes got;
    for (int t = 0; t < ms; t += 10) {
      uint8_t b[64];
      int n = Serial_Read(&port, b, sizeof b);
      if (n > 0) got.insert(got.end(), b, b + n);
      usleep(10000);
    }
    return got;
  };
  // Opened late: the start byte comes again while the host is silent.
  Bytes start = readFor(1500);
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start.back(), '-');
  Bytes on = Command(0xAF);
  ASSERT_EQ(Serial_Write(&port, on.data(), (int)on.size()), (int)on.size());
  EXPECT_EQ(readFor(300), Bytes{0x2F});
  EXPECT_EQ(Ask(control, "knob -1"), "ok");
  EXPECT_EQ(Ask(control, "press"), "ok");
  EXPECT_EQ(readFor(400), (Bytes{0x0A, 0x0C, 0x0D}));
  std::string state = Ask(control, "state");
  EXPECT_EQ(state.rfind("ok on frames 1 acked 1 nacked 0", 0), 0u) << state;
  EXPECT_EQ(Ask(control, "png"), "ok " + dir / "panel.png");
  EXPECT_EQ(Ask(control, "frame"), "ok " + std::string(2048, '0'));
  EXPECT_EQ(Ask(control, "pixel 0 0"), "ok 0");
  EXPECT_EQ(Ask(control, "nonsense"), "error command");
  EXPECT_EQ(Ask(control, "quit"), "ok");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(ovextest::FileExists(link));
  Serial_Close(&port);
  Serial_Dispose(&port);
}

}  // namespace
