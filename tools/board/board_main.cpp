// ovex-board: the I/O board stand-in as a program. It opens a pseudo-terminal
// pair, prints the terminal's path ("pty <path>"), optionally links it at
// --link PATH (replacing a link there), runs the board on it (its bootloader
// expecting the .tfw image of --image PATH, when given), and takes
// commands on a Unix stream socket (--control PATH), one line each, answered
// with one line:
//   set <index> <value>   an input's reading, in ComValue text (BOOL(true), FLOAT(4.2))
//   get <index>           the channel's value in ComValue text
//   count <n>             the board's own channel count changes
//   fault <name> on|off   drop-answers, silent, type-eleven, ignore-erase, other-model
//   drop-acks <n>         the next n "Programmed" acknowledgements are not sent
//   image <path>          the .tfw image the bootloader expects
//   firmware              "<mode> <version>": 1 bootloader, 2 application
//   log                   the requests handled so far, separated by ';'
//   quit
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BoardSim.h"
#include "SimTerminal.h"

static volatile sig_atomic_t s_stop = 0;

static uint64_t s_Clock(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

static bool s_LoadImage(boardsim::Board* b, const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  int c;
  while ((c = fgetc(f)) != EOF && bytes.size() <= 4u << 20) bytes.push_back((uint8_t)c);
  fclose(f);
  boardsim::Board_SetImage(b, bytes);
  return true;
}

static std::string s_Command(boardsim::Board* b, const std::string& line) {
  char word[32] = "", arg[512] = "", arg2[16] = "";
  int n = sscanf(line.c_str(), "%31s %511s %15s", word, arg, arg2);
  std::string w = word;
  if (n >= 3 && w == "set") {
    ComValue v;
    if (ComValue_Parse(arg2, &v) < 0) return "error value";
    boardsim::Board_SetInput(b, (uint16_t)atoi(arg), &v);
    return "ok";
  }
  if (n >= 2 && w == "get") {
    const ComValue* v = boardsim::Board_GetOutput(b, (uint16_t)atoi(arg));
    return v ? std::string("ok ") + ComValue_ToString(v) : "error index";
  }
  if (n >= 2 && w == "count") {
    boardsim::Board_SetCount(b, (uint16_t)atoi(arg));
    return "ok";
  }
  if (n >= 3 && w == "fault") {
    bool on = strcmp(arg2, "on") == 0;
    std::string f = arg;
    if (f == "drop-answers") b->faults.dropAnswers = on;
    else if (f == "silent") b->faults.silent = on;
    else if (f == "type-eleven") b->faults.typeEleven = on;
    else if (f == "ignore-erase") b->faults.ignoreErase = on;
    else if (f == "other-model") b->faults.otherModel = on;
    else return "error fault";
    return "ok";
  }
  if (n >= 2 && w == "drop-acks") {
    b->faults.dropAcks = atoi(arg);
    return "ok";
  }
  if (n >= 2 && w == "image") return s_LoadImage(b, arg) ? "ok" : "error file";
  if (w == "firmware") return "ok " + std::to_string(b->boot.mode) + " " + std::to_string(b->fwVersion);
  if (w == "log") {
    std::string out = "ok ";
    for (const std::string& l : b->log) out += l + ";";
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
  const char* imagePath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--link")) linkPath = argv[i + 1];
    else if (!strcmp(argv[i], "--control")) controlPath = argv[i + 1];
    else if (!strcmp(argv[i], "--image")) imagePath = argv[i + 1];
    else {
      fprintf(stderr, "usage: ovex-board [--link PATH] [--control SOCKET] [--image TFW]\n");
      return 2;
    }
  }
  signal(SIGTERM, [](int) { s_stop = 1; });
  signal(SIGINT, [](int) { s_stop = 1; });
  signal(SIGPIPE, SIG_IGN);
  simio::Terminal terminal;
  if (!simio::Terminal_Open(&terminal, linkPath)) return 1;
  simio::Control control;
  if (controlPath && !simio::Control_Open(&control, controlPath)) return 1;
  fflush(stdout);
  boardsim::Board board;
  boardsim::Board_Initialize(&board, terminal.master, false, s_Clock(CLOCK_MONOTONIC), s_Clock(CLOCK_REALTIME));
  if (imagePath && !s_LoadImage(&board, imagePath)) fprintf(stderr, "ovex-board: cannot read %s\n", imagePath);
  while (!s_stop) {
    boardsim::Board_Step(&board, s_Clock(CLOCK_MONOTONIC), s_Clock(CLOCK_REALTIME));
    simio::Control_Poll(&control, [&](const std::string& line) { return s_Command(&board, line); });
    usleep(5000);
  }
  boardsim::Board_Dispose(&board);
  simio::Control_Close(&control);
  simio::Terminal_Close(&terminal);
  return 0;
}
