// Stand-in for the Modbus daemon program: one process per bus connection,
// speaking Modbus RTU or TCP through libmodbus and the controller's frames over
// a Unix stream socket (a type byte, a 16-bit big-endian length, the payload).
//
//   ModbusDaemon --master PORT BAUD PARITY DATABITS STOPBITS SOCKET
//   ModbusDaemon --master --tcp HOST PORT SOCKET
//   ModbusDaemon --slave PORT BAUD PARITY DATABITS STOPBITS NBITS NINBITS NREGS NINREGS SOCKET
//   ModbusDaemon --slave --tcp BIND PORT NBITS NINBITS NREGS NINREGS SOCKET
//
// As a master it polls every subscription (type 1, removed by type 2) at its
// interval and sends value (4), error (5: the exception code, 145 when the
// slave does not answer) and status frames (6: a slave's reachability changed);
// writes (3) go out with functions 5 and 6 (15 and 16 for more than one value).
// As a slave it serves the four tables, applies set-registers frames (7) and
// reports what an outside master wrote as type 8. It listens on SOCKET, serves
// one controller connection, ends when that closes or its parent dies, and
// logs its pid and every frame to SOCKET.log.
#include <errno.h>
#include <modbus/modbus.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

FILE* g_Log = nullptr;
int g_Control = -1;
pid_t g_Parent = 0;

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void LogFrame(const char* dir, uint8_t type, const uint8_t* p, uint16_t n) {
  if (!g_Log) return;
  fprintf(g_Log, "%s type=%u len=%u ", dir, type, n);
  for (uint16_t i = 0; i < n; i++) fprintf(g_Log, "%02x", p[i]);
  fprintf(g_Log, "\n");
  fflush(g_Log);
}

void Send(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame = {type, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size()};
  frame.insert(frame.end(), payload.begin(), payload.end());
  LogFrame("tx", type, payload.data(), (uint16_t)payload.size());
  size_t at = 0;
  while (at < frame.size()) {
    ssize_t n = send(g_Control, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) exit(0);  // the controller went
    at += (size_t)n;
  }
}

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)(x >> 8));
  v.push_back((uint8_t)x);
}
uint16_t Get16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

int Listen(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || strlen(path) >= sizeof address.sun_path) return -1;
  strcpy(address.sun_path, path);
  unlink(path);
  if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, 1) != 0) return -1;
  return fd;
}

void CheckParent() {
  if (getppid() != g_Parent) exit(0);
}

// ---- master ----

struct Subscription {
  uint8_t slave, function;
  uint16_t address, count;
  uint32_t interval;
  uint64_t due;
};

struct Master {
  modbus_t* ctx = nullptr;
  bool tcp = false, connected = false;
  std::vector<Subscription> subs;
  int online[256];
};

int ExceptionCode() {
  if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 32) return errno - MODBUS_ENOBASE;
  return 145;
}

void SetOnline(Master& m, uint8_t slave, int state) {
  if (m.online[slave] == state) return;
  m.online[slave] = state;
  Send(6, {slave, (uint8_t)state});
}

bool Ready(Master& m) {
  if (m.connected) return true;
  m.connected = modbus_connect(m.ctx) == 0;
  return m.connected;
}

void Failed(Master& m, uint8_t slave, uint8_t fc, uint16_t address) {
  int code = ExceptionCode();
  std::vector<uint8_t> p = {slave, fc};
  Put16(p, address);
  p.push_back((uint8_t)code);
  Send(5, p);
  if (code == 145) {
    SetOnline(m, slave, 0);
    if (m.tcp) {
      modbus_close(m.ctx);
      m.connected = false;
    }
  } else {
    SetOnline(m, slave, 1);
  }
}

void Poll(Master& m, Subscription& s) {
  uint16_t regs[125];
  uint8_t bits[125];
  int n = s.count > 125 ? 125 : s.count;
  int rc = -1;
  errno = ETIMEDOUT;
  if (Ready(m)) {
    modbus_set_slave(m.ctx, s.slave);
    switch (s.function) {
      case 1: rc = modbus_read_bits(m.ctx, s.address, n, bits); break;
      case 2: rc = modbus_read_input_bits(m.ctx, s.address, n, bits); break;
      case 4: rc = modbus_read_input_registers(m.ctx, s.address, n, regs); break;
      default: rc = modbus_read_registers(m.ctx, s.address, n, regs); break;
    }
  }
  if (rc != n) {
    Failed(m, s.slave, s.function, s.address);
    return;
  }
  SetOnline(m, s.slave, 1);
  std::vector<uint8_t> p = {s.slave, s.function};
  Put16(p, s.address);
  Put16(p, (uint16_t)n);
  for (int i = 0; i < n; i++) Put16(p, s.function <= 2 ? bits[i] : regs[i]);
  Send(4, p);
}

void MasterFrame(Master& m, uint8_t type, const uint8_t* p, uint16_t n) {
  if (type == 1 && n >= 10) {
    Subscription s{p[0], p[1], Get16(p + 2), Get16(p + 4),
                   (uint32_t)((p[6] << 24) | (p[7] << 16) | (p[8] << 8) | p[9]), 0};
    if (s.interval < 10) s.interval = 10;
    s.due = NowMs();
    m.subs.push_back(s);
  } else if (type == 2 && n >= 6) {
    for (size_t i = 0; i < m.subs.size(); i++)
      if (m.subs[i].slave == p[0] && m.subs[i].function == p[1] && m.subs[i].address == Get16(p + 2) &&
          m.subs[i].count == Get16(p + 4)) {
        m.subs.erase(m.subs.begin() + (long)i);
        break;
      }
  } else if (type == 3 && n >= 6) {
    uint16_t count = Get16(p + 4), address = Get16(p + 2);
    if (count == 0 || n < 6 + 2 * count || count > 123) return;
    int rc = -1;
    errno = ETIMEDOUT;
    if (Ready(m)) {
      modbus_set_slave(m.ctx, p[0]);
      uint16_t values[123];
      uint8_t bits[123];
      for (int i = 0; i < count; i++) {
        values[i] = Get16(p + 6 + 2 * i);
        bits[i] = values[i] ? 1 : 0;
      }
      switch (p[1]) {
        case 5: rc = count == 1 ? modbus_write_bit(m.ctx, address, bits[0]) : -1; break;
        case 6: rc = count == 1 ? modbus_write_register(m.ctx, address, values[0]) : -1; break;
        case 15: rc = modbus_write_bits(m.ctx, address, count, bits) == count ? 1 : -1; break;
        case 16: rc = modbus_write_registers(m.ctx, address, count, values) == count ? 1 : -1; break;
        default: errno = MODBUS_ENOBASE + 1; break;
      }
    }
    if (rc != 1) Failed(m, p[0], p[1], address);
  }
}

// ---- slave ----

struct Slave {
  modbus_t* ctx = nullptr;
  modbus_mapping_t* map = nullptr;
  bool tcp = false;
  int listenFd = -1, rtuFd = -1;
  std::vector<int> clients;
};

void SlaveFrame(Slave& s, uint8_t type, const uint8_t* p, uint16_t n) {
  if (type != 7 || n < 5) return;
  uint16_t address = Get16(p + 1), count = Get16(p + 3);
  if (n < 5 + 2 * count) return;
  for (int i = 0; i < count; i++) {
    unsigned a = (unsigned)address + (unsigned)i;
    uint16_t v = Get16(p + 5 + 2 * i);
    switch (p[0]) {
      case 1: if (a < (unsigned)s.map->nb_bits) s.map->tab_bits[a] = v ? 1 : 0; break;
      case 2: if (a < (unsigned)s.map->nb_input_bits) s.map->tab_input_bits[a] = v ? 1 : 0; break;
      case 4: if (a < (unsigned)s.map->nb_input_registers) s.map->tab_input_registers[a] = v; break;
      default: if (a < (unsigned)s.map->nb_registers) s.map->tab_registers[a] = v; break;
    }
  }
}

// Answers one request on the context's current socket; false when the peer went.
bool Serve(Slave& s) {
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  int rc = modbus_receive(s.ctx, query);
  if (rc == 0) return true;  // not for us
  if (rc < 0) return !s.tcp;
  if (modbus_reply(s.ctx, query, rc, s.map) < 0) return true;
  int h = modbus_get_header_length(s.ctx);
  uint8_t fc = query[h];
  uint16_t address = Get16(query + h + 1);
  uint16_t count = fc == 5 || fc == 6 ? 1 : fc == 15 || fc == 16 ? Get16(query + h + 3) : 0;
  if (count == 0) return true;
  bool bitsTable = fc == 5 || fc == 15;
  unsigned limit = (unsigned)(bitsTable ? s.map->nb_bits : s.map->nb_registers);
  if ((unsigned)address + count > limit) return true;
  std::vector<uint8_t> p = {(uint8_t)(bitsTable ? 1 : 3)};
  Put16(p, address);
  Put16(p, count);
  for (int i = 0; i < count; i++) Put16(p, bitsTable ? s.map->tab_bits[address + i] : s.map->tab_registers[address + i]);
  Send(8, p);
  return true;
}

[[noreturn]] void Usage() {
  fprintf(stderr, "usage: ModbusDaemon --master|--slave [--tcp] ... SOCKET\n");
  exit(2);
}

int Num(const char* text) { return (int)strtol(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) Usage();
  bool master = strcmp(argv[1], "--master") == 0;
  if (!master && strcmp(argv[1], "--slave") != 0) Usage();
  bool tcp = strcmp(argv[2], "--tcp") == 0;
  int expected = master ? (tcp ? 6 : 8) : (tcp ? 10 : 12);
  if (argc != expected) Usage();
  const char* socketPath = argv[argc - 1];
  g_Parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  CheckParent();
  signal(SIGPIPE, SIG_IGN);
  g_Log = fopen((std::string(socketPath) + ".log").c_str(), "a");
  if (g_Log) {
    fprintf(g_Log, "pid %d %s\n", (int)getpid(), master ? "master" : "slave");
    fflush(g_Log);
  }

  modbus_t* ctx = tcp ? modbus_new_tcp(argv[3], Num(argv[4]))
                      : modbus_new_rtu(argv[2], Num(argv[3]), argv[4][0], Num(argv[5]), Num(argv[6]));
  if (!ctx) return 1;
  modbus_set_response_timeout(ctx, 0, 500000);
  Master m;
  Slave s;
  for (int& o : m.online) o = -1;
  if (master) {
    m.ctx = ctx;
    m.tcp = tcp;
  } else {
    s.ctx = ctx;
    s.tcp = tcp;
    int sizes = tcp ? 5 : 7;
    s.map = modbus_mapping_new(Num(argv[sizes]), Num(argv[sizes + 1]), Num(argv[sizes + 2]), Num(argv[sizes + 3]));
    if (!s.map) return 1;
    if (tcp) {
      s.listenFd = modbus_tcp_listen(ctx, 4);
      if (s.listenFd < 0) return 1;
    } else {
      modbus_set_slave(ctx, 1);
      if (modbus_connect(ctx) != 0) return 1;
      s.rtuFd = modbus_get_socket(ctx);
    }
  }

  int server = Listen(socketPath);
  if (server < 0) return 1;
  while (g_Control < 0) {
    CheckParent();
    fd_set r;
    FD_ZERO(&r);
    FD_SET(server, &r);
    timeval tv{0, 200000};
    if (select(server + 1, &r, nullptr, nullptr, &tv) > 0) g_Control = accept(server, nullptr, nullptr);
  }
  if (!master) Send(6, {0, 1});

  std::vector<uint8_t> rx;
  for (;;) {
    CheckParent();
    uint64_t now = NowMs(), wait = 500;
    if (master)
      for (const Subscription& sub : m.subs) wait = sub.due <= now ? 0 : std::min<uint64_t>(wait, sub.due - now);
    fd_set r;
    FD_ZERO(&r);
    int top = g_Control;
    FD_SET(g_Control, &r);
    auto add = [&](int fd) {
      if (fd < 0) return;
      FD_SET(fd, &r);
      if (fd > top) top = fd;
    };
    add(s.listenFd);
    add(s.rtuFd);
    for (int fd : s.clients) add(fd);
    timeval tv{(time_t)(wait / 1000), (suseconds_t)(wait % 1000) * 1000};
    int ready = select(top + 1, &r, nullptr, nullptr, &tv);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready > 0 && FD_ISSET(g_Control, &r)) {
      uint8_t buf[4096];
      ssize_t n = recv(g_Control, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the controller closed
      if (n > 0) rx.insert(rx.end(), buf, buf + n);
      while (rx.size() >= 3) {
        uint16_t len = Get16(rx.data() + 1);
        if (rx.size() < 3u + len) break;
        LogFrame("rx", rx[0], rx.data() + 3, len);
        if (master) MasterFrame(m, rx[0], rx.data() + 3, len);
        else SlaveFrame(s, rx[0], rx.data() + 3, len);
        rx.erase(rx.begin(), rx.begin() + 3 + len);
      }
    }
    if (master) {
      now = NowMs();
      for (Subscription& sub : m.subs)
        if (sub.due <= now) {
          Poll(m, sub);
          sub.due = NowMs() + sub.interval;
        }
      continue;
    }
    if (ready <= 0) continue;
    if (s.listenFd >= 0 && FD_ISSET(s.listenFd, &r)) {
      int fd = accept(s.listenFd, nullptr, nullptr);
      if (fd >= 0) s.clients.push_back(fd);
    }
    if (s.rtuFd >= 0 && FD_ISSET(s.rtuFd, &r)) Serve(s);
    for (size_t i = 0; i < s.clients.size();) {
      if (!FD_ISSET(s.clients[i], &r)) {
        i++;
        continue;
      }
      modbus_set_socket(s.ctx, s.clients[i]);
      if (Serve(s)) {
        i++;
      } else {
        close(s.clients[i]);
        s.clients.erase(s.clients.begin() + (long)i);
      }
    }
  }
  unlink(socketPath);
  if (s.map) modbus_mapping_free(s.map);
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
