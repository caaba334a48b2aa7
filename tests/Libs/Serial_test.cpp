#include "Serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"

namespace {

// A pseudo-terminal pair: the test holds the master, the port opens the slave.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  std::string Drain() {
    std::string out;
    char buffer[256];
    for (int i = 0; i < 50; i++) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, (size_t)n);
        continue;
      }
      if (!out.empty()) break;
      usleep(2000);
    }
    return out;
  }
};

// Reads what the line discipline passes on, waiting a little for it to arrive.
std::string ReadPort(Serial* port, size_t want) {
  std::string out;
  uint8_t buffer[64];
  for (int i = 0; i < 200 && out.size() < want; i++) {
    int n = Serial_Read(port, buffer, sizeof buffer);
    if (n > 0) out.append((char*)buffer, (size_t)n);
    else usleep(2000);
  }
  return out;
}

TEST(Serial, OpenSetsRawNonBlockingMode) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  // Start from a cooked, flow-controlled, two-stop-bit line so every switch shows.
  int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  cooked.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
  cooked.c_cflag &= ~(tcflag_t)CLOCAL;
  cooked.c_iflag |= IXON | IXOFF | ICRNL | INLCR | BRKINT | ISTRIP;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cc[VMIN] = 0;
  cooked.c_cc[VTIME] = 7;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);

  Serial port;
  ASSERT_EQ(Serial_Initialize(&port, pty.slave.c_str(), 115200, 8, 'n', 1), 0);
  ASSERT_EQ(Serial_Open(&port), 0);
  ASSERT_GE(port.fd, 0);
  struct termios tty;
  ASSERT_EQ(tcgetattr(port.fd, &tty), 0);
  EXPECT_EQ(tty.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tty.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(tty.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tty.c_cflag & CREAD, 0u);
  EXPECT_EQ(tty.c_cflag & CSIZE, (tcflag_t)CS8);
  EXPECT_EQ(tty.c_cflag & PARENB, 0u);
  EXPECT_EQ(tty.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | INPCK | PARMRK), 0u);
  EXPECT_EQ(tty.c_oflag & OPOST, 0u);
  EXPECT_EQ(tty.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tty.c_cc[VMIN], 1);
  EXPECT_EQ(tty.c_cc[VTIME], 1);
  EXPECT_NE(fcntl(port.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(cfgetospeed(&tty), (speed_t)B115200);
  EXPECT_EQ(cfgetispeed(&tty), (speed_t)B115200);

  // Nothing waiting is 0, not an error.
  uint8_t buffer[16];
  EXPECT_EQ(Serial_Read(&port, buffer, sizeof buffer), 0);

  // Bytes pass untranslated both ways: no CR/LF mapping, no signal characters, no echo.
  const std::string in("a\r\n\x03\x1a\x11\x13z", 8);
  ASSERT_EQ(write(pty.master, in.data(), in.size()), (ssize_t)in.size());
  EXPECT_EQ(ReadPort(&port, in.size()), in);
  const uint8_t out[] = {'x', '\n', 'y', 0x00, 0xff};
  EXPECT_EQ(Serial_Write(&port, out, sizeof out), (int)sizeof out);
  EXPECT_EQ(Serial_WriteByte(&port, '\n'), 1);
  EXPECT_EQ(pty.Drain(), std::string("x\ny\0\xff\n", 6));

  EXPECT_EQ(Serial_FlushTX(&port), 0);
  EXPECT_EQ(Serial_FlushRX(&port), 0);
  EXPECT_EQ(Serial_Close(&port), 1);
  EXPECT_EQ(port.fd, -1);
  Serial_Dispose(&port);
  close(slave);
}

TEST(Serial, EveryListedRateAndTheFallback) {
  struct RateCase {
    int32_t rate;
    speed_t speed;
  };
  const RateCase cases[] = {
      {1200, B1200},     {2400, B2400},     {9600, B9600},     {19200, B19200},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
      {4800, B38400},    {38400, B38400},   {57600, B38400},   {12345, B38400},
  };
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const char* emulator = ovextest::Emulator();
  bool skipped = false;
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    if (emulator && c.speed == B921600) {
      skipped = true;  // qemu-user's termios translation has no B921600
      continue;
    }
    Serial port;
    ASSERT_EQ(Serial_Initialize(&port, pty.slave.c_str(), c.rate, 8, 'n', 1), 0);
    ASSERT_EQ(Serial_Open(&port), 0);
    struct termios tty;
    ASSERT_EQ(tcgetattr(port.fd, &tty), 0);
    EXPECT_EQ(cfgetospeed(&tty), c.speed);
    EXPECT_EQ(cfgetispeed(&tty), c.speed);
    EXPECT_EQ(Serial_GetBaudRate(&port), c.rate);  // the configured rate, not the line speed
    Serial_Dispose(&port);
  }
  if (skipped) GTEST_SKIP() << "921600 bit/s not checked under " << emulator << ": its termios translation drops B921600";
}

TEST(Serial, OpenDiscardsPendingInput) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  int slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);  // keeps the line up while nobody reads
  ASSERT_GE(slave, 0);
  ASSERT_EQ(write(pty.master, "stale", 5), 5);
  usleep(20000);
  Serial* port = nullptr;
  ASSERT_EQ(Serial_InitializePtr(pty.slave.c_str(), 9600, 8, 'n', 1, &port), 0);
  ASSERT_EQ(Serial_Open(port), 0);
  uint8_t buffer[16];
  EXPECT_EQ(Serial_Read(port, buffer, sizeof buffer), 0);
  Serial_DisposePtr(&port);
  EXPECT_EQ(port, nullptr);
  close(slave);
}

TEST(Serial, FailuresAndTheClosedRecord) {
  ovextest::TempDir dir;
  Serial port;
  ASSERT_EQ(Serial_Initialize(&port, "no-such-tty", 115200, 8, 'n', 1), 0);
  EXPECT_EQ(Serial_Open(&port), -1);
  EXPECT_EQ(port.fd, -1);
  uint8_t byte = 0;
  EXPECT_EQ(Serial_Read(&port, &byte, 1), -1);
  EXPECT_EQ(Serial_Write(&port, &byte, 1), -1);
  EXPECT_EQ(Serial_FlushTX(&port), -1);
  EXPECT_EQ(Serial_FlushRX(&port), -1);
  EXPECT_EQ(Serial_Close(&port), 1);
  Serial_Dispose(&port);

  ovextest::WriteFile("plain", "not a tty");
  ASSERT_EQ(Serial_Initialize(&port, "plain", 115200, 8, 'n', 1), 0);
  EXPECT_EQ(Serial_Open(&port), -2);
  EXPECT_EQ(port.fd, -1);
  EXPECT_EQ(port.isOpen, 0);
  Serial_Dispose(&port);
}

TEST(Serial, PortNeverBecomesTheControllingTerminal) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session leader without a terminal takes the first tty it opens, unless O_NOCTTY.
    if (setsid() < 0) _exit(2);
    Serial port;
    if (Serial_Initialize(&port, pty.slave.c_str(), 115200, 8, 'n', 1) != 0 || Serial_Open(&port) != 0) _exit(3);
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    _exit(tty < 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A tty without carrier holds a blocking open until the line comes up. Here
// the device is a file under a read lease of another process, whose blocking
// open would wait for the lease to be broken: the port must fail at once.
TEST(Serial, OpenNeverWaitsOnTheDevice) {
  ovextest::TempDir dir;
  ovextest::WriteFile("leased", "not a tty");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open("leased", O_RDONLY);
    char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  if (ok == '1') {
    Serial port;
    ASSERT_EQ(Serial_Initialize(&port, "leased", 115200, 8, 'n', 1), 0);
    EXPECT_EQ(Serial_Open(&port), -1) << "a blocking open waits until the holder lets go, then fails later (-2)";
    EXPECT_EQ(port.fd, -1);
    Serial_Dispose(&port);
  }
  kill(holder, SIGKILL);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  if (ok != '1') GTEST_SKIP() << "file leases are not available here";
}

volatile sig_atomic_t g_pipeSignals = 0;
void CountPipe(int) { g_pipeSignals = g_pipeSignals + 1; }

bool PipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// The write end of a pipe whose reader is gone, in an open record.
struct BrokenLine {
  Serial port;
  BrokenLine() {
    Serial_Initialize(&port, "pipe", 115200, 8, 'n', 1);
    int fds[2];
    if (pipe(fds) != 0) return;
    close(fds[0]);
    port.fd = fds[1];
    port.isOpen = 1;
  }
  ~BrokenLine() { Serial_Dispose(&port); }
};

TEST(Serial, WriteToABrokenLineRaisesNoSigpipe) {
  struct sigaction action = {}, previous;
  action.sa_handler = CountPipe;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &action, &previous), 0);
  g_pipeSignals = 0;

  {
    BrokenLine line;
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(Serial_Write(&line.port, bytes, 3), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(g_pipeSignals, 0);
    EXPECT_FALSE(PipePending());
  }

  // A SIGPIPE that was pending before the write stays pending for its owner.
  {
    sigset_t pipeSet, oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    pthread_kill(pthread_self(), SIGPIPE);
    ASSERT_TRUE(PipePending());
    BrokenLine line;
    EXPECT_EQ(Serial_WriteByte(&line.port, 7), -1);
    EXPECT_TRUE(PipePending());
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 1);  // the caller's mask is back as it was
    struct timespec zero = {0, 0};
    EXPECT_EQ(sigtimedwait(&pipeSet, nullptr, &zero), SIGPIPE);
    EXPECT_FALSE(PipePending());
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  }
  EXPECT_EQ(g_pipeSignals, 0);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Serial, StreamCallbacksCarryThePort) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  Serial port;
  ASSERT_EQ(Serial_Initialize(&port, pty.slave.c_str(), 57600, 8, 'n', 1), 0);
  SerialStreamCallbacks cb = Serial_GetStreamCallbacks(&port);
  EXPECT_EQ(cb.handle, &port);
  ASSERT_EQ(cb.Open(cb.handle), 0);
  EXPECT_EQ(cb.GetBaudRate(cb.handle), 57600);
  EXPECT_EQ(cb.FlushRX(cb.handle), 0);
  EXPECT_EQ(cb.FlushTX(cb.handle), 0);
  const uint8_t hello[] = {'h', 'i'};
  EXPECT_EQ(cb.Write(cb.handle, hello, 2), 2);
  EXPECT_EQ(pty.Drain(), "hi");
  ASSERT_EQ(write(pty.master, "ok", 2), 2);
  usleep(20000);
  uint8_t buffer[4];
  EXPECT_EQ(cb.Read(cb.handle, buffer, 4), 2);
  EXPECT_EQ(cb.Close(cb.handle), 1);
  Serial_Dispose(&port);
}

}  // namespace
