// The front panel end to end in-process on one injected clock: the panel
// simulator (bridge board and SH1106 model) behind the real bridge, driver and
// frame buffer, the hardware master's presence and input callbacks, and the
// service "Oled" with a test bundle's pages over a live point. The pictures
// are the simulator's visible frame, compared pixel for pixel with the
// renderer's output.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../VirtualDevice/VirtualDeviceTestUtil.h"
#include "Hardware/HardwareMaster.h"
#include "PanelSim.h"
#include "Quellix/I2C_Serial.h"
#include "Quellix/Oled/Display.h"
#include "Quellix/Oled/DisplayFonts.h"
#include "Quellix/Oled/OledService.h"
#include "Quellix/SH1106.h"
#include "Services/Services.h"
#include "VirtualDevice/VirtualPoint.h"

namespace {

using vdtest::g_Mono;

const char* kIcon = R"("icon": {"w": 8, "h": 8, "xbm": "/4GBgYGBgf8="})";

std::string MainPage(const std::string& address) {
  return std::string(R"({"id": "main", "name": "Main", "pinnedToHome": true, )") + kIcon +
         R"(, "elements": [
      {"type": "Text", "x": 0, "y": 0, "text": "Room"},
      {"type": "Value", "x": 127, "y": 0, "align": "right", "point": ")" + address +
         R"(", "decimals": 1, "showUnit": true},
      {"type": "Button", "x": 0, "y": 20, "width": 60, "height": 14, "text": "Detail", "link": "detail"},
      {"type": "Button", "x": 64, "y": 20, "width": 60, "height": 14, "text": "None", "link": "nowhere"}]})";
}
const char* kDetailPage = R"({"id": "detail", "elements": [{"type": "Text", "x": 10, "y": 30, "text": "Detail page"}]})";

struct PanelRig : vdtest::Fixture {
  ovextest::TempDir pictures{false};
  panelsim::Panel sim;
  std::deque<uint8_t> wire;  // panel -> host
  HardwareMaster master{};
  I2C_Serial* bridge = nullptr;
  SH1106* driver = nullptr;
  Display* display = nullptr;
  uint64_t nextRender = 0;
  VirtualPoint* point = nullptr;
  std::string address;

  static int Open(void*) { return 0; }
  static int Read(void* user, uint8_t* buffer, int max) {
    PanelRig* r = (PanelRig*)user;
    int n = 0;
    while (n < max && !r->wire.empty()) {
      buffer[n++] = r->wire.front();
      r->wire.pop_front();
    }
    return n;
  }
  static int Write(void* user, const uint8_t* bytes, int n) {
    panelsim::PanelSim_Feed(&((PanelRig*)user)->sim, bytes, (size_t)n);
    return n;
  }
  static void Close(void*) {}

  void SetUp() override {
    vdtest::Fixture::SetUp();
    ASSERT_GE(Services_InitializeGlobal(), 0);
    ASSERT_EQ(OledService_Initialize(), 0);
    panelsim::PanelSim_Initialize(&sim, -1, false, pictures.path());
    // The master's panel steps: the bridge, the driver with its probe, the frame buffer.
    ASSERT_EQ(I2C_Serial_Initialize(I2C_Serial_Callback, &master, &bridge), 0);
    bridge->user = this;
    bridge->read = Read;
    bridge->write = Write;
    bridge->close = Close;
    bridge->open = Open;
    ASSERT_EQ(SH1106_Initialize(0x78, 0, I2C_Serial_Ready, I2C_Serial_Write, bridge, &driver), 0);
    driver->probeEnabled = 1;
    SH1106_SetPresenceCallback(driver, HardwareMaster_OnDisplayPresence, &master);
    SH1106_SetAckSource(driver, I2C_Serial_RegisterDevice);
    ASSERT_EQ(Display_Initialize(128, 64, SH1106_OnUpdate, driver, &display), 0);
    master.bridge = bridge;
    master.driver = driver;
    master.display = display;
    VirtualDevice* device = Make(vdtest::kDevA, R"([{"name": "temp", "direction": 1, "type": 11, "unit": "C"},
                                                    {"name": "set", "type": 11, "unit": "C"},
                                                    {"name": "label", "direction": 1, "type": 12},
                                                    {"name": "on", "direction": 1, "type": 9}])");
    ASSERT_NE(device, nullptr);
    point = P(device, "temp");
    address = std::string(vdtest::kDevA) + ".temp";
    SetTemp(21.5);
  }
  void TearDown() override {
    Display_Dispose(display);
    SH1106_Dispose(driver);
    I2C_Serial_Dispose(bridge);
    OledService_Dispose();
    Services_DisposeGlobal();
    vdtest::Fixture::TearDown();
  }

  void SetTemp(double v) {
    ComValue value;
    ComValue_SetDouble(&value, v, true);
    VirtualPoint_SetValue(point, &value);
  }
  void Pump(uint64_t now) {
    for (int i = 0; i < 100000; i++) {
      std::vector<uint8_t> out = panelsim::PanelSim_TakeOutput(&sim);
      wire.insert(wire.end(), out.begin(), out.end());
      size_t before = wire.size();
      I2C_Serial_Step(bridge, now);
      if (wire.empty() || wire.size() == before) break;
    }
  }
  // ms milliseconds of the main loop: bridge, driver and the 10 ms render tick.
  void Run(uint64_t ms) {
    for (uint64_t i = 0; i < ms; i++) {
      vdtest::Advance(1);
      Pump(g_Mono);
      SH1106_Work(driver, g_Mono);
      if (g_Mono >= nextRender) {
        nextRender = g_Mono + 10;
        OledService_RenderTick(display, g_Mono);
      }
      Pump(g_Mono);
      if (i % 50 == 0 || i + 1 == ms) panelsim::PanelSim_Step(&sim, g_Mono);
    }
  }
  void Knob(int steps) {
    panelsim::PanelSim_Knob(&sim, steps);
    Run(20);
  }
  void Hold(uint64_t ms) {
    panelsim::PanelSim_ButtonDown(&sim);
    Run(ms);
    panelsim::PanelSim_ButtonUp(&sim);
    Run(20);
  }
  // The frame the renderer draws, as the simulator's visible pixels.
  static std::vector<uint8_t> Expected(const std::function<void(Display*)>& draw) {
    Display* d = nullptr;
    EXPECT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &d), 0);
    Display_Clear(d);
    draw(d);
    std::vector<uint8_t> pixels(128 * 64);
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 128; x++) pixels[y * 128 + x] = (d->buffer[x + 128 * (y / 8)] >> (y % 8)) & 1;
    Display_Dispose(d);
    return pixels;
  }
  std::vector<uint8_t> Page(const char* id, int scroll, int focus) {
    OledPage* page = OledService_FindPageById(id);
    EXPECT_NE(page, nullptr) << id;
    return Expected([&](Display* d) { OledView_RenderPage(d, page->json, scroll, focus, &g_OledService->resolvers); });
  }
  std::vector<uint8_t> Home() {
    std::vector<json_t*> docs;
    for (int i = 0; i < OledNavPort_HomepageCount(g_OledService); i++)
      docs.push_back(OledService_FindPageById(OledNavPort_HomepagePageIdAt(g_OledService, i))->json);
    return Expected([&](Display* d) {
      OledView_RenderHomepage(d, docs.data(), docs.size(), g_OledService->nav.homeIndex, 0, &g_OledService->resolvers);
    });
  }
  std::vector<uint8_t> Visible() { return panelsim::PanelSim_Visible(&sim); }
  static std::string Art(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::string out;
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 128; x++) out += a[y * 128 + x] == b[y * 128 + x] ? (a[y * 128 + x] ? '#' : '.') : (a[y * 128 + x] ? '+' : '-');
      out += '\n';
    }
    return out;
  }
  void Register(const std::string& bundle, const std::string& text) {
    json_t* page = vdtest::J(text);
    ASSERT_EQ(OledService_RegisterPage(bundle.c_str(), page), 0);
    json_decref(page);
  }
  void BringUp() {
    Run(9000);  // four acknowledged probes 1500 ms apart, then bring-up and settling
    ASSERT_EQ(driver->state, 5);
    ASSERT_TRUE(sim.display.on);
  }
};

// A bundle's page over a live point; the knob and the button move the focus,
// follow a link, go back and open the PIN dial; idle turns the display off and
// a knob step wakes it with whole frames.
TEST_F(PanelRig, PagesFollowALivePointAndTheKnobAndButtonNavigate) {
  BringUp();
  EXPECT_EQ(Visible(), Home()) << "No pages";
  EXPECT_EQ(Visible(), Expected([](Display* d) { Display_DrawString(d, 64, 28, "No pages", Monospaced_plain_8, 2, 0); }));

  Register("bundle-1", MainPage(address));
  Register("bundle-1", kDetailPage);
  Run(300);
  EXPECT_EQ(Visible(), Home());
  Hold(100);  // select: the pinned page opens, its first button focused
  Run(300);
  EXPECT_EQ(OledNav_CurrentPageId(&g_OledService->nav), std::string("main"));
  std::vector<uint8_t> at21 = Page("main", 0, 0);
  EXPECT_EQ(Visible(), at21);
  SetTemp(-3.25);
  Run(250);  // rebuilt every 200 ms
  EXPECT_NE(Visible(), at21);
  EXPECT_EQ(Visible(), Page("main", 0, 0));

  Knob(+1);  // the second button; a link to no page does nothing
  Run(250);
  EXPECT_EQ(Visible(), Page("main", 0, 1));
  Hold(100);
  Run(250);
  EXPECT_EQ(OledNav_CurrentPageId(&g_OledService->nav), std::string("main"));
  Knob(-4);  // clamped to the first
  Hold(100);
  Run(250);
  EXPECT_EQ(OledNav_CurrentPageId(&g_OledService->nav), std::string("detail"));
  EXPECT_EQ(Visible(), Page("detail", 0, -1));

  Hold(700);  // back, two levels deep: only back
  Run(100);
  EXPECT_EQ(g_OledService->pinMode, 0);
  EXPECT_EQ(OledNav_CurrentPageId(&g_OledService->nav), std::string("main"));
  Hold(700);  // back to home from one level deep: the PIN entry opens
  Run(100);
  ASSERT_EQ(g_OledService->pinMode, 1);
  int values[4] = {0, 0, 0, 0};
  EXPECT_EQ(Visible(), Expected([&](Display* d) { OledView_RenderPinEntry(d, values, 0, 4, 0, &g_OledService->resolvers); }));

  // The dial glides toward the value, halving the distance every 40 ms.
  Knob(+10);
  std::vector<int> positions;
  for (int i = 0; i < 12; i++) {
    Run(40);
    positions.push_back(g_OledService->dialPosition);
  }
  EXPECT_EQ(g_OledService->pin.value, 10);
  EXPECT_EQ(positions.back(), 2560);
  for (size_t i = 1; i < positions.size(); i++) EXPECT_GE(positions[i], positions[i - 1]);
  EXPECT_LT(positions[0], 2560);
  EXPECT_EQ(Visible(), Expected([&](Display* d) { OledView_RenderPinEntry(d, values, 0, 4, 2560, &g_OledService->resolvers); }));
  for (int i = 0; i < 4; i++) Hold(100);  // four entries complete it
  Run(100);
  EXPECT_EQ(g_OledService->pinMode, 0);
  EXPECT_EQ(Visible(), Home());

  // Idle: off after 30 s, the off command repeated every 5 s.
  uint32_t commands = sim.display.commands;
  Run(30000);
  EXPECT_FALSE(sim.display.on);
  EXPECT_EQ(g_OledService->sleeping, 1);
  uint32_t offCommands = sim.display.commands;
  Run(10100);
  EXPECT_FALSE(sim.display.on);
  EXPECT_GE(sim.display.commands - offCommands, 2u);  // re-asserted (plus the probes)
  EXPECT_GT(offCommands, commands);
  uint32_t data = sim.display.dataBytes;
  Knob(+1);
  Run(300);
  EXPECT_TRUE(sim.display.on);
  EXPECT_EQ(g_OledService->sleeping, 0);
  EXPECT_GE(sim.display.dataBytes - data, 1024u);  // whole frames after waking
  EXPECT_EQ(Visible(), Home());
}

// Knob bytes of the simulator reach the carousel through the master's input
// callback: +1, +4, -1, -4, clamped to the pinned pages sorted by name.
TEST_F(PanelRig, KnobStepsMoveTheCarouselInNameOrder) {
  BringUp();
  const char* names[] = {"delta", "Alpha", "charlie", "Bravo", "echo", "alpha"};
  for (int i = 0; i < 6; i++)
    Register("b", std::string(R"({"id": "p)") + std::to_string(i) + R"(", "name": ")" + names[i] +
                      R"(", "pinnedToHome": true, )" + kIcon + "}");
  Register("b", R"({"id": "unpinned", "name": "aaa", "pinnedToHome": true})");  // no icon
  std::vector<std::string> order;
  for (int i = 0; i < OledNavPort_HomepageCount(g_OledService); i++)
    order.push_back(OledNavPort_HomepagePageIdAt(g_OledService, i));
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p5", "p3", "p2", "p0", "p4"}));
  struct Step {
    int steps, index;
  };
  for (Step s : {Step{+1, 1}, Step{+4, 5}, Step{+1, 5}, Step{-1, 4}, Step{-4, 0}, Step{-1, 0}}) {
    Knob(s.steps);
    EXPECT_EQ(g_OledService->nav.homeIndex, s.index) << s.steps;
  }
  Run(250);
  EXPECT_EQ(Visible(), Home());
  // Input codes 4 to 6 of the bridge are reported and do nothing.
  for (int code : {4, 5, 6}) I2C_Serial_Callback(bridge, I2C_SERIAL_EVENT_INPUT, code, &master);
  Run(20);
  EXPECT_EQ(g_OledService->nav.homeIndex, 0);
  EXPECT_EQ(g_OledService->nav.pressStart, 0u);
  Hold(100);
  EXPECT_EQ(OledNav_CurrentPageId(&g_OledService->nav), std::string("p1"));
}

// A page with every element type, as the panel shows it, against the checked-in
// picture (python3-pil compares the pixels of both PNGs). Pipelined writes are
// all acknowledged; keep-alives come at most once a second.
TEST_F(PanelRig, APageWithEveryElementTypeMatchesItsPicture) {
  BringUp();
  Register("b", R"({"id": "all", "canvas": {"height": 100}, "elements": [
      {"type": "Text", "x": 2, "y": 0, "text": "Every element"},
      {"type": "Value", "x": 125, "y": 0, "align": "right", "point": ")" + address + R"(", "decimals": 1, "showUnit": true},
      {"type": "Button", "x": 2, "y": 12, "width": 40, "height": 14, "text": "Go", "link": "all"},
      {"type": "Circle", "x": 52, "y": 19, "radius": 6},
      {"type": "Circle", "x": 68, "y": 19, "radius": 5, "fill": true},
      {"type": "Led", "x": 84, "y": 19, "point": ")" + address + R"("},
      {"type": "Icon", "x": 96, "y": 15, "icon": {"w": 8, "h": 8, "xbm": "/4GBgYGBgf8="}},
      {"type": "Line", "x": 2, "y": 30, "x2": 125, "y2": 30},
      {"type": "Line", "x": 2, "y": 32, "x2": 60, "y2": 60},
      {"type": "Rectangle", "x": 70, "y": 34, "width": 50, "height": 20},
      {"type": "Rectangle", "x": 74, "y": 38, "width": 20, "height": 12, "fill": true},
      {"type": "Text", "x": 64, "y": 56, "align": "center", "text": "below", "color": "inverse"}]})");
  OledNav_Push(&g_OledService->nav, "all");
  Run(300);
  EXPECT_EQ(Visible(), Page("all", 0, 0));
  EXPECT_EQ(sim.acked, sim.writeFrames);
  EXPECT_EQ(sim.nacked, 0u);
  uint32_t keepAlives = sim.keepAlives;
  Run(10000);
  EXPECT_LE(sim.keepAlives - keepAlives, 10u);
  EXPECT_GE(sim.keepAlives - keepAlives, 3u);
  ASSERT_TRUE(panelsim::PanelSim_WritePicture(&sim));
  std::string expected = std::string(OVEX_TEST_SOURCE_DIR) + "/every_element.png";
  if (getenv("OVEX_WRITE_PICTURES")) ovextest::WriteFile(expected, ovextest::ReadFile(panelsim::PanelSim_PicturePath(&sim)));
  std::string script = "import sys\nfrom PIL import Image\n"
                       "a, b = (Image.open(p).convert('L') for p in sys.argv[1:3])\n"
                       "sys.exit(0 if a.size == b.size and list(a.getdata()) == list(b.getdata()) else 1)\n";
  ovextest::WriteFile(pictures / "same.py", script);
  EXPECT_EQ(system(("/usr/bin/python3 " + pictures / "same.py" + " " + panelsim::PanelSim_PicturePath(&sim) + " " +
                    expected).c_str()),
            0);
}

// The setup code and the countdown: drawn at once, input ignored, no sleep,
// each ends on time and the screen returns.
TEST_F(PanelRig, OverlaysShowOnTimeAndSuspendInputAndSleep) {
  BringUp();
  Register("b", MainPage(address));
  Run(100);
  OledService_ShowSystemCode("12345-67890-ABCDE", 60000);
  Run(20);
  EXPECT_EQ(OledService_SystemCodeActive(), 1);
  auto code = Expected([](Display* d) {
    Display_DrawString(d, 64, 5, "SETUP CODE", Monospaced_plain_8, 2, 0);
    Display_DrawString(d, 64, 21, "12345-67890", ArialMT_Plain_16, 2, 0);
    Display_DrawString(d, 64, 41, "ABCDE", ArialMT_Plain_16, 2, 0);
  });
  EXPECT_EQ(Visible(), code);
  Knob(+1);
  Hold(100);
  EXPECT_EQ(g_OledService->nav.depth, 0);
  Run(50000);  // beyond the idle time: no sleep under an overlay
  EXPECT_TRUE(sim.display.on);
  EXPECT_EQ(Visible(), code);
  Run(10000);
  EXPECT_EQ(OledService_SystemCodeActive(), 0);
  Run(300);  // the last input is a minute old: the panel sleeps at once
  EXPECT_FALSE(sim.display.on);
  Knob(+1);
  Run(300);
  EXPECT_EQ(Visible(), Home());

  OledService_ShowSystemCode("4711", 30000);
  OledService_ShowSystemCountdown("FACTORY RESET", "Hold on", 12345, 20000, 3000);
  Run(20);
  auto countdown = Expected([](Display* d) {
    Display_DrawString(d, 64, 4, "FACTORY RESET", Monospaced_plain_8, 2, 0);
    Display_DrawString(d, 64, 16, "13", ArialMT_Plain_16, 2, 0);
    Display_DrawProgressBar(d, 4, 39, 119, 8, 61, 0);
    Display_DrawString(d, 64, 53, "Hold on", Monospaced_plain_8, 2, 0);
  });
  EXPECT_EQ(Visible(), countdown) << Art(Visible(), countdown);
  Run(3000);  // not renewed: it ends, and the setup code still showing is redrawn
  EXPECT_EQ(OledService_SystemCountdownActive(), 0);
  Run(20);
  EXPECT_EQ(Visible(), Expected([](Display* d) {
    Display_DrawString(d, 64, 5, "SETUP CODE", Monospaced_plain_8, 2, 0);
    Display_DrawString(d, 64, 31, "4711", ArialMT_Plain_16, 2, 0);
  }));
  OledService_ClearSystemCode();
  Run(300);
  EXPECT_EQ(Visible(), Home()) << Art(Visible(), Home());
}

// A display that stops answering is taken down after four failed probes; when
// it answers again it is brought up and gets whole frames. After a bridge
// restart the host waits for the next '-' (the panel repeats it while the host
// is silent) and probes the display anew.
TEST_F(PanelRig, AbsenceTakesTheDisplayDownAndPresenceBringsItBackWhole) {
  BringUp();
  Register("b", MainPage(address));
  Run(300);
  panelsim::PanelSim_SetPresent(&sim, false);
  Run(7000);
  EXPECT_EQ(driver->present, 0);
  EXPECT_EQ(driver->state, 7);
  uint32_t data = sim.display.dataBytes;
  panelsim::PanelSim_SetPresent(&sim, true);
  Run(9000);
  EXPECT_EQ(driver->state, 5);
  EXPECT_GE(sim.display.dataBytes - data, 1024u);
  EXPECT_EQ(Visible(), Home());

  memset(sim.display.ram, 0, sizeof sim.display.ram);  // as a reset display would come back
  panelsim::PanelSim_Restart(&sim);
  Run(300);
  EXPECT_EQ(bridge->state, 2);
  Run(12000);
  EXPECT_EQ(bridge->state, 3);
  EXPECT_EQ(driver->state, 5);
  EXPECT_EQ(Visible(), Home());
}

// The resolver peeks at every point: a receiving point's requested value stays
// for its owner to adopt.
TEST_F(PanelRig, ThePanelNeverAdoptsAReceivingPointsValue) {
  VirtualDevice* device = nullptr;
  ASSERT_EQ(VirtualManager_GetDeviceByID(vdtest::kDevA, &device), 0);
  VirtualPoint* set = P(device, "set");
  ComValue v;
  ComValue_SetDouble(&v, 19.0, true);
  ASSERT_EQ(VirtualPoint_WriteValue(set, &v), 0);
  OledReading reading;
  std::string a = std::string(vdtest::kDevA) + ".set";
  EXPECT_EQ(OledService_PointResolver(a.c_str(), &reading, g_OledService), 1);
  EXPECT_EQ(reading.kind, 1);
  EXPECT_EQ(VirtualPoint_GetValue(set, nullptr), 0);  // still new for its owner
  EXPECT_EQ(OledService_PointResolver(address.c_str(), &reading, g_OledService), 1);
  EXPECT_DOUBLE_EQ(reading.number, 21.5);
  EXPECT_STREQ(reading.unit, "C");
  EXPECT_EQ(OledService_PointResolver("nope.temp", &reading, g_OledService), 0);
  EXPECT_EQ(reading.kind, 0);
  // A text shows bare, as numbers and booleans do.
  ComValue_SetString(&v, "hello", false);
  VirtualPoint_SetValue(P(device, "label"), &v);
  a = std::string(vdtest::kDevA) + ".label";
  ASSERT_EQ(OledService_PointResolver(a.c_str(), &reading, g_OledService), 1);
  EXPECT_EQ(reading.kind, 3);
  EXPECT_STREQ(reading.text, "hello");
  ComValue_SetBool(&v, true);
  VirtualPoint_SetValue(P(device, "on"), &v);
  a = std::string(vdtest::kDevA) + ".on";
  ASSERT_EQ(OledService_PointResolver(a.c_str(), &reading, g_OledService), 1);
  EXPECT_EQ(reading.kind, 2);
  EXPECT_EQ(reading.boolean, 1);
}

// A page withdrawn while it shows sends the navigator home; a countdown is
// redrawn only when what it shows changes.
TEST_F(PanelRig, WithdrawnPagesAndCountdownUpdates) {
  BringUp();
  Register("b", MainPage(address));
  Register("b", kDetailPage);
  Run(100);
  Hold(100);
  OledNav_Push(&g_OledService->nav, "detail");
  Run(250);
  EXPECT_EQ(Visible(), Page("detail", 0, -1));
  EXPECT_EQ(OledService_UnregisterPage("b", "detail"), 0);
  Run(250);
  EXPECT_EQ(OledNav_CurrentPageId(&g_OledService->nav), std::string("main"));
  EXPECT_EQ(OledService_UnregisterBundle("b"), 0);
  Run(250);
  EXPECT_EQ(g_OledService->nav.depth, 0);
  EXPECT_EQ(Visible(), Home());

  OledService_ShowSystemCountdown("T", "S", 10000, 10000, 5000);
  Run(20);
  struct Update {
    uint64_t remaining;
    bool redraw;
  };
  // Seconds shown round up, the bar's percentage down: each change redraws, nothing else does.
  for (Update u : {Update{10000, false}, Update{9990, true}, Update{9950, false}, Update{9000, true},
                   Update{8991, true}, Update{8990, false}, Update{20000, true}}) {
    OledService_ShowSystemCountdown("T", "S", u.remaining, 10000, 5000);
    EXPECT_EQ(g_OledService->countdownRedraw, u.redraw ? 1 : 0) << u.remaining;
    Run(250);
  }
  EXPECT_EQ(g_OledService->countdownRemaining, 10000u);  // cut to the total
  OledService_ShowSystemCountdown("T2", "S", 10000, 10000, 5000);
  EXPECT_EQ(g_OledService->countdownRedraw, 1);
  OledService_ClearSystemCountdown();
  EXPECT_EQ(OledService_SystemCountdownActive(), 0);
}

}  // namespace
