// Serial ports over POSIX termios.
#include "Serial.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "OLog/OLog.h"
#include "WAllocator.h"

static const char* const TAG = "Serial";

int Serial_Initialize(Serial* port, const char* devicePath, int32_t baudRate, uint8_t dataBits, uint8_t parity,
                      uint8_t stopBits) {
  if (!port) return -1;
  port->fd = -1;
  port->isOpen = 0;
  port->baudRate = baudRate;
  port->dataBits = dataBits;
  port->parity = parity;
  port->stopBits = stopBits;
  if (wString_Initialize(&port->devicePath, 16) != 0) return -1;
  if (devicePath && wString_Set(&port->devicePath, devicePath) != 0) {
    wString_Dispose(&port->devicePath);
    return -1;
  }
  return 0;
}

int Serial_InitializePtr(const char* devicePath, int32_t baudRate, uint8_t dataBits, uint8_t parity,
                         uint8_t stopBits, Serial** out) {
  if (!out) return -1;
  *out = nullptr;
  Serial* port = (Serial*)WAllocator_Calloc(sizeof(Serial));
  if (!port) return -1;
  if (Serial_Initialize(port, devicePath, baudRate, dataBits, parity, stopBits) != 0) {
    WAllocator_Free(port);
    return -1;
  }
  *out = port;
  return 0;
}

static speed_t s_LineSpeed(int32_t rate) {
  switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 9600: return B9600;
    case 19200: return B19200;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B38400;  // 4800 and 57600 included: the table has no entry for them
  }
}

static int Serial_SetupComPort(Serial* port) {
  // O_NOCTTY: a port must never become the controlling terminal of this process.
  // O_NONBLOCK already here: a blocking open of a line without carrier waits for it.
  int fd = open(port->devicePath.data ? port->devicePath.data : "", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    OLOG_ERR(TAG, "Opening of the serialport \"%s\" failed!", port->devicePath.data ? port->devicePath.data : "");
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  struct termios tty;
  if (tcgetattr(fd, &tty) != 0) {
    close(fd);
    return -2;
  }
  speed_t speed = s_LineSpeed(port->baudRate);
  if (cfsetispeed(&tty, speed) != 0 || cfsetospeed(&tty, speed) != 0) {
    close(fd);
    return -3;
  }
  tty.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tty.c_cflag |= CS8 | CREAD | CLOCAL;
  tty.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  tty.c_oflag &= ~(tcflag_t)OPOST;
  tty.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  tty.c_cc[VMIN] = 1;
  tty.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSAFLUSH, &tty) != 0) {
    close(fd);
    return -3;
  }
  port->fd = fd;
  port->isOpen = 1;
  return 0;
}

int Serial_Open(Serial* port) {
  if (!port) return -1;
  Serial_Close(port);
  int rc = Serial_SetupComPort(port);
  if (rc != 0) return rc;
  Serial_FlushRX(port);
  return 0;
}

int Serial_Read(Serial* port, uint8_t* buffer, int n) {
  if (!port || !port->isOpen || port->fd < 0 || !buffer || n < 0) return -1;
  ssize_t got = read(port->fd, buffer, (size_t)n);
  if (got >= 0) return (int)got;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

// A write whose broken-pipe signal never reaches the process: SIGPIPE is blocked
// for the write, and one raised by it (none was pending before) is consumed.
static ssize_t Serial_safe_write(int fd, const void* bytes, size_t n) {
  sigset_t pipeSet, oldMask, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t wrote = write(fd, bytes, n);
  int error = errno;
  if (wrote < 0 && error == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = error;
  return wrote;
}

int Serial_Write(Serial* port, const uint8_t* bytes, int n) {
  if (!port || !port->isOpen || port->fd < 0 || (!bytes && n > 0) || n < 0) return -1;
  ssize_t wrote = Serial_safe_write(port->fd, bytes, (size_t)n);
  return wrote < 0 ? -1 : (int)wrote;
}

int Serial_WriteByte(Serial* port, uint8_t byte) { return Serial_Write(port, &byte, 1); }

int Serial_FlushTX(Serial* port) {
  if (!port || !port->isOpen || port->fd < 0) return -1;
  tcflush(port->fd, TCIOFLUSH);
  return 0;
}

int Serial_FlushRX(Serial* port) {
  if (Serial_FlushTX(port) != 0) return -1;
  uint8_t scratch[8];
  while (read(port->fd, scratch, sizeof scratch) > 0) {
  }
  return 0;
}

int Serial_GetBaudRate(Serial* port) { return port ? port->baudRate : 0; }

int Serial_Close(Serial* port) {
  if (port && port->fd >= 0) close(port->fd);
  if (port) {
    port->fd = -1;
    port->isOpen = 0;
  }
  return 1;
}

void Serial_Dispose(Serial* port) {
  if (!port) return;
  Serial_Close(port);
  wString_Dispose(&port->devicePath);
}

void Serial_DisposePtr(Serial** port) {
  if (!port || !*port) return;
  Serial_Dispose(*port);
  WAllocator_Free(*port);
  *port = nullptr;
}

static int s_Open(void* handle) { return Serial_Open((Serial*)handle); }
static int s_FlushRX(void* handle) { return Serial_FlushRX((Serial*)handle); }
static int s_FlushTX(void* handle) { return Serial_FlushTX((Serial*)handle); }
static int s_Read(void* handle, uint8_t* buffer, int n) { return Serial_Read((Serial*)handle, buffer, n); }
static int s_Write(void* handle, const uint8_t* bytes, int n) { return Serial_Write((Serial*)handle, bytes, n); }
static int s_Close(void* handle) { return Serial_Close((Serial*)handle); }
static int s_GetBaudRate(void* handle) { return Serial_GetBaudRate((Serial*)handle); }

SerialStreamCallbacks Serial_GetStreamCallbacks(Serial* port) {
  return SerialStreamCallbacks{port, s_Open, s_FlushRX, s_FlushTX, s_Read, s_Write, s_Close, s_GetBaudRate};
}
