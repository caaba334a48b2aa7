// sysfs GPIO lines; see SysfsGpio.h.
#include "Linux/SysfsGpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Linux/SystemRoot.h"
#include "OLog/OLog.h"
#include "portability.h"

static const char* const TAG = "SysfsGpio";

SysfsGpioHooks g_SysfsGpioHooks = {nullptr};

static int s_ReadFailureLogged = 0;
static int s_WriteFailureLogged = 0;

void SysfsGpio_ResetLogOnce(void) { s_ReadFailureLogged = s_WriteFailureLogged = 0; }

static int s_WriteFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  size_t n = strlen(text);
  ssize_t written = write(fd, text, n);
  int error = written < 0 ? -errno : 0;
  close(fd);
  if (error) return error;
  return (size_t)written == n ? 0 : -5;
}

int SysfsGpio_WriteAttr(const char* path, const char* text) {
  if (!path || !text) return -22;
  if (g_SysfsGpioHooks.writeAttr) return g_SysfsGpioHooks.writeAttr(path, text);
  return s_WriteFile(path, text);
}

static const char* s_LinePath(int gpio, const char* attribute) {
  char path[64];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/%s", gpio, attribute);
  return SystemRoot_Path(path);
}

int SysfsGpio_Export(int gpio, int output, int activeLow) {
  if (gpio < 0) return -22;
  char number[16];
  snprintf(number, sizeof number, "%d", gpio);
  int rc = SysfsGpio_WriteAttr(SystemRoot_Path("/sys/class/gpio/export"), number);
  if (rc != 0 && rc != -16) {
    OLOG_ERR(TAG, "gpio%d: export failed errno=%d", gpio, rc);
    return rc;
  }
  // The kernel creates the line's folder after the export returns.
  for (int attempt = 1;; attempt++) {
    rc = SysfsGpio_WriteAttr(s_LinePath(gpio, "direction"), output ? "out" : "in");
    if (rc != -2 || attempt >= 20) break;
    Portability_SleepUs(10000);
  }
  if (rc != 0) {
    OLOG_ERR(TAG, "gpio%d: direction write failed errno=%d", gpio, rc);
    return rc;
  }
  rc = SysfsGpio_WriteAttr(s_LinePath(gpio, "active_low"), activeLow ? "1" : "0");
  if (rc != 0) {
    OLOG_ERR(TAG, "gpio%d: active_low write failed errno=%d", gpio, rc);
    return rc;
  }
  return 0;
}

int SysfsGpio_Open(int gpio) {
  if (gpio < 0) return -22;
  int fd = open(s_LinePath(gpio, "value"), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int error = -errno;
    OLOG_ERR(TAG, "gpio%d: open value failed errno=%d", gpio, error);
    return error;
  }
  return fd;
}

int SysfsGpio_Read(int fd) {
  if (fd < 0) return -9;
  char c = 0;
  ssize_t n = pread(fd, &c, 1, 0);
  if (n == 1) return c != '0' ? 1 : 0;
  int error = n < 0 ? -errno : -5;
  if (!s_ReadFailureLogged) {
    s_ReadFailureLogged = 1;
    OLOG_ERR(TAG, "fd %d: value read failed errno=%d (further read failures silenced)", fd, error);
  }
  return error;
}

int SysfsGpio_Write(int fd, int level) {
  if (fd < 0) return -9;
  char c = level ? '1' : '0';
  ssize_t n = pwrite(fd, &c, 1, 0);
  if (n == 1) return 0;
  int error = n < 0 ? -errno : -5;
  if (!s_WriteFailureLogged) {
    s_WriteFailureLogged = 1;
    OLOG_ERR(TAG, "fd %d: value write failed errno=%d (further write failures silenced)", fd, error);
  }
  return error;
}

void SysfsGpio_Close(int fd) {
  if (fd >= 0) close(fd);
}
