// The front panel's render tick on a busy page (every element type, ten Value
// elements whose readings change every tick) with its flush diff into the real
// SH1106 driver, per tick; and the bytes on the serial line for a whole frame
// and for a one-tile frame (each bridge write framed as FF n addr .. 1F).
// Point readings come from a stub resolver (the device manager is not running).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Quellix/Oled/Display.h"
#include "Quellix/Oled/OledService.h"
#include "Quellix/SH1106.h"
#include "Services/Services.h"

namespace {

uint64_t g_LineBytes = 0;
double g_Reading = 0;

int Ready(I2C_Serial*) { return 1; }
int Write(I2C_Serial*, uint8_t, const uint8_t*, size_t n) {
  g_LineBytes += n + 4;
  return 0;
}
int Reading(const char*, OledReading* r, void*) {
  *r = {1, g_Reading, 0, nullptr, "C"};
  return 1;
}

const char* kBusy = R"({"id": "busy", "name": "Busy", "canvas": {"height": 160}, "elements": [
  {"type": "Text", "x": 0, "y": 0, "text": "Plant room"},
  {"type": "Button", "x": 0, "y": 12, "width": 50, "height": 14, "text": "Pumps", "link": "busy"},
  {"type": "Circle", "x": 70, "y": 18, "radius": 6, "fill": true},
  {"type": "Icon", "x": 100, "y": 12, "icon": {"w": 8, "h": 8, "xbm": "/4GBgYGBgf8="}},
  {"type": "Led", "x": 120, "y": 18, "radius": 4, "point": "x.led"},
  {"type": "Line", "x": 0, "y": 30, "x2": 127, "y2": 30},
  {"type": "Line", "x": 0, "y": 31, "x2": 127, "y2": 60},
  {"type": "Rectangle", "x": 0, "y": 34, "width": 127, "height": 120}
)";

void Setup(Display** display, SH1106** driver) {
  static Display* d = nullptr;
  static SH1106* s = nullptr;
  if (!d) {
    // The service registry keeps its files in the working directory: a scratch folder.
    char dir[] = "/tmp/oled_benchXXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    if (Services_InitializeGlobal() < 0 || OledService_Initialize() != 0) abort();
    std::string page = kBusy;
    for (int i = 0; i < 10; i++) {
      char element[200];
      snprintf(element, sizeof element,
               R"(, {"type": "Value", "x": %d, "y": %d, "point": "x.v%d", "decimals": 2, "showUnit": true, "link": "busy"})",
               i % 2 ? 124 : 4, 38 + 12 * (i / 2), i);
      page += element;
    }
    page += "]}";
    json_error_t error;
    json_t* json = json_loads(page.c_str(), 0, &error);
    if (!json || OledService_RegisterPage("bench", json) != 0) abort();
    json_decref(json);
    g_OledService->resolvers.point = Reading;
    OledNav_Push(&g_OledService->nav, "busy");
    if (SH1106_Initialize(0x78, 0, Ready, Write, nullptr, &s) != 0) abort();
    s->state = 5;
    if (Display_Initialize(128, 64, SH1106_OnUpdate, s, &d) != 0) abort();
  }
  *display = d;
  *driver = s;
}

void BM_RenderTickBusyPage(benchmark::State& state) {
  Display* display;
  SH1106* driver;
  Setup(&display, &driver);
  uint64_t now = 1000000;
  uint64_t bytes = 0, ticks = 0;
  for (auto _ : state) {
    now += OLEDSERVICE_REFRESH_MS;  // every tick rebuilds the page
    g_Reading += 0.37;
    g_OledService->activity = 1;
    g_LineBytes = 0;
    OledService_RenderTick(display, now);
    bytes += g_LineBytes;
    ticks++;
  }
  state.counters["line_bytes_per_tick"] = ticks ? (double)bytes / (double)ticks : 0;
}
BENCHMARK(BM_RenderTickBusyPage);

// Bytes on the line: a whole frame (after an invalidation) and a frame with one changed tile.
void BM_LineBytes(benchmark::State& state) {
  Display* display;
  SH1106* driver;
  Setup(&display, &driver);
  uint64_t whole = 0, tile = 0;
  for (auto _ : state) {
    Display_Invalidate(display);
    g_LineBytes = 0;
    Display_Update(display, 0);
    whole = g_LineBytes;
    for (int i = 0; i < 4; i++) Display_Update(display, 1);  // past the whole frames after an invalidation
    display->buffer[0] ^= 1;
    g_LineBytes = 0;
    Display_Update(display, 0);
    tile = g_LineBytes;
  }
  state.counters["whole_frame_bytes"] = (double)whole;
  state.counters["one_tile_bytes"] = (double)tile;
  state.counters["whole_frame_ms_at_115200"] = (double)whole * 10.0 * 1000.0 / 115200.0;
}
BENCHMARK(BM_LineBytes);

}  // namespace

BENCHMARK_MAIN();
