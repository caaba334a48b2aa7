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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BoardSim.h"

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
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("posix_openpt");
    return 1;
  }
  termios t;
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const char* slave = ptsname(master);
  // Held open so that the master side does not see a hang-up between controller opens.
  int keep = open(slave, O_RDWR | O_NOCTTY);
  // Raw on the terminal side too: an echoing terminal would hand the board its own frames.
  if (keep >= 0 && tcgetattr(keep, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(keep, TCSANOW, &t);
  }
  printf("pty %s\n", slave);
  if (linkPath) {
    unlink(linkPath);
    if (symlink(slave, linkPath) != 0) {
      perror("symlink");
      return 1;
    }
    printf("link %s\n", linkPath);
  }
  int control = -1;
  if (controlPath) {
    control = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", controlPath);
    unlink(controlPath);
    if (control < 0 || bind(control, (sockaddr*)&a, sizeof a) != 0 || listen(control, 4) != 0) {
      perror("control");
      return 1;
    }
    printf("control %s\n", controlPath);
  }
  fflush(stdout);
  boardsim::Board board;
  boardsim::Board_Initialize(&board, master, false, s_Clock(CLOCK_MONOTONIC), s_Clock(CLOCK_REALTIME));
  if (imagePath && !s_LoadImage(&board, imagePath)) fprintf(stderr, "ovex-board: cannot read %s\n", imagePath);
  std::vector<int> clients;
  std::vector<std::string> pending;
  while (!s_stop) {
    boardsim::Board_Step(&board, s_Clock(CLOCK_MONOTONIC), s_Clock(CLOCK_REALTIME));
    if (control >= 0) {
      int c = accept(control, nullptr, nullptr);
      if (c >= 0) {
        fcntl(c, F_SETFL, O_NONBLOCK);
        clients.push_back(c);
        pending.emplace_back();
      }
      for (size_t i = 0; i < clients.size();) {
        char buf[512];
        ssize_t n = read(clients[i], buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          close(clients[i]);
          clients.erase(clients.begin() + (long)i);
          pending.erase(pending.begin() + (long)i);
          continue;
        }
        if (n > 0) pending[i].append(buf, (size_t)n);
        if (pending[i].size() > 4096) pending[i].clear();  // no line that long is a command
        size_t nl;
        while ((nl = pending[i].find('\n')) != std::string::npos) {
          std::string answer = s_Command(&board, pending[i].substr(0, nl)) + "\n";
          pending[i].erase(0, nl + 1);
          (void)!write(clients[i], answer.data(), answer.size());
        }
        i++;
      }
    }
    usleep(5000);
  }
  boardsim::Board_Dispose(&board);
  for (int c : clients) close(c);
  if (control >= 0) {
    close(control);
    unlink(controlPath);
  }
  if (linkPath) unlink(linkPath);
  close(keep);
  close(master);
  return 0;
}
