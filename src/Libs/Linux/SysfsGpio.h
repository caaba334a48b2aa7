// One GPIO line through the Linux sysfs interface (/sys/class/gpio, under the
// system root): export and configure it, open its value file, read and write
// one byte at offset 0. Results are 0 or a negative errno value. Log tag "SysfsGpio".
#pragma once

// Writes the text to the attribute file: 0; -errno; -5 for a short write.
int SysfsGpio_WriteAttr(const char* path, const char* text);
// Exports the line and sets its direction and active_low: 0 or the failing
// step's -errno (-16, already exported, counts as success); -22 negative gpio.
// The direction file may appear late: -2 is retried every 10 ms, 20 attempts.
int SysfsGpio_Export(int gpio, int output, int activeLow);
int SysfsGpio_Open(int gpio);              // the value file's descriptor; -22; -errno
int SysfsGpio_Read(int fd);                // 1 not '0', 0 '0'; -9 bad fd; -errno, -5 short
int SysfsGpio_Write(int fd, int level);    // 0; -9 bad fd; -errno, -5 short
void SysfsGpio_Close(int fd);

// Test seam: the attribute writer (NULL: SysfsGpio_WriteAttr's own file write).
struct SysfsGpioHooks {
  int (*writeAttr)(const char* path, const char* text);
};
extern SysfsGpioHooks g_SysfsGpioHooks;
void SysfsGpio_ResetLogOnce(void);  // the once-per-process read/write failure lines, for tests
