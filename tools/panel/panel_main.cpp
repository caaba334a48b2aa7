// ovex-panel: the front-panel stand-in as a program. It opens a pseudo-terminal
// pair, prints the terminal's path ("pty <path>"), optionally links it at
// --link PATH (replacing a link there), runs the panel on it with its picture
// in --folder DIR (DIR/panel.png, rewritten after every change) and takes
// commands on a Unix stream socket (--control PATH), one line each, answered
// with one line:
//   knob <steps>      turns the knob (sent as steps of +-4 and +-1)
//   down | up         the button pressed or released
//   press             a short press (down, then up 100 ms later)
//   hold <ms>         the button held for ms, then released
//   present on|off    the display answers on the bus, or not (2E)
//   restart           the bridge restarts: sends '-'
//   png               writes the picture now: "ok <path>"
//   pixel <x> <y>     "ok 1" lit, "ok 0" dark
//   frame             "ok <hex>": the visible frame, rows of 16 bytes, leftmost pixel in bit 7
//   state             "ok on|off frames <n> acked <n> nacked <n> keepalives <n> pictures <n> dropped <n>"
//   log               the events so far, separated by ';'
//   quit
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "PanelSim.h"
#include "SimTerminal.h"

static volatile sig_atomic_t s_stop = 0;
static uint64_t s_releaseAt = 0;  // a held button goes up then; 0 none

static uint64_t s_Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

static std::string s_Command(panelsim::Panel* p, const std::string& line) {
  char word[32] = "", arg[256] = "", arg2[32] = "";
  int n = sscanf(line.c_str(), "%31s %255s %31s", word, arg, arg2);
  std::string w = word;
  if (n >= 2 && w == "knob") {
    long steps = strtol(arg, nullptr, 10);
    if (steps < -64 || steps > 64) return "error steps";
    panelsim::PanelSim_Knob(p, (int)steps);
    return "ok";
  }
  if (w == "down" || w == "up" || w == "press" || w == "hold") {
    if (s_releaseAt) return "error busy";
    if (w == "up") {
      panelsim::PanelSim_ButtonUp(p);
      return "ok";
    }
    panelsim::PanelSim_ButtonDown(p);
    if (w == "press") s_releaseAt = s_Now() + 100;
    if (w == "hold") {
      long ms = n >= 2 ? strtol(arg, nullptr, 10) : 0;
      if (ms < 1 || ms > 600000) ms = 1;
      s_releaseAt = s_Now() + (uint64_t)ms;
    }
    return "ok";
  }
  if (n >= 2 && w == "present") {
    panelsim::PanelSim_SetPresent(p, strcmp(arg, "on") == 0);
    return "ok";
  }
  if (w == "restart") {
    panelsim::PanelSim_Restart(p);
    return "ok";
  }
  if (w == "png") return panelsim::PanelSim_WritePicture(p) ? "ok " + panelsim::PanelSim_PicturePath(p) : "error write";
  if (n >= 3 && w == "pixel") return panelsim::PanelSim_Pixel(p, atoi(arg), atoi(arg2)) ? "ok 1" : "ok 0";
  if (w == "frame") {
    std::vector<uint8_t> pixels = panelsim::PanelSim_Visible(p);
    std::string out = "ok ";
    static const char* kHex = "0123456789abcdef";
    for (size_t i = 0; i < pixels.size(); i += 8) {
      uint8_t byte = 0;
      for (int b = 0; b < 8; b++) byte |= (uint8_t)(pixels[i + (size_t)b] << (7 - b));
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
    return out;
  }
  if (w == "state") {
    char text[200];
    snprintf(text, sizeof text, "ok %s frames %u acked %u nacked %u keepalives %u pictures %u dropped %u",
             p->display.on ? "on" : "off", p->writeFrames, p->acked, p->nacked, p->keepAlives, p->pictures,
             p->dropped);
    return text;
  }
  if (w == "log") {
    std::string out = "ok ";
    for (const std::string& l : p->log) out += l + ";";
    return out;
  }
  if (w == "quit") {
    s_stop = 1;
    return "ok";
  }
  return "error command";
}

int main(int argc, char** argv) {
  const char* linkPath = nullptr;
  const char* controlPath = nullptr;
  std::string folder = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--link")) linkPath = argv[i + 1];
    else if (!strcmp(argv[i], "--control")) controlPath = argv[i + 1];
    else if (!strcmp(argv[i], "--folder")) folder = argv[i + 1];
    else {
      fprintf(stderr, "usage: ovex-panel [--link PATH] [--control SOCKET] [--folder DIR]\n");
      return 2;
    }
  }
  if (argc % 2 == 0) {
    fprintf(stderr, "usage: ovex-panel [--link PATH] [--control SOCKET] [--folder DIR]\n");
    return 2;
  }
  signal(SIGTERM, [](int) { s_stop = 1; });
  signal(SIGINT, [](int) { s_stop = 1; });
  signal(SIGPIPE, SIG_IGN);
  simio::Terminal terminal;
  if (!simio::Terminal_Open(&terminal, linkPath)) return 1;
  simio::Control control;
  if (controlPath && !simio::Control_Open(&control, controlPath)) return 1;
  panelsim::Panel panel;
  panelsim::PanelSim_Initialize(&panel, terminal.master, false, folder);
  printf("picture %s\n", panelsim::PanelSim_PicturePath(&panel).c_str());
  fflush(stdout);
  while (!s_stop) {
    uint64_t now = s_Now();
    if (s_releaseAt && now >= s_releaseAt) {
      panelsim::PanelSim_ButtonUp(&panel);
      s_releaseAt = 0;
    }
    panelsim::PanelSim_Step(&panel, now);
    simio::Control_Poll(&control, [&](const std::string& line) { return s_Command(&panel, line); });
    usleep(2000);
  }
  simio::Control_Close(&control);
  simio::Terminal_Close(&terminal);
  return 0;
}
