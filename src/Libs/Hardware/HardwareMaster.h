// The hardware master: the priority task that drives the board link on every
// pass, the cloud session "Hardware" ("Discover"), and the hourly network time
// that keeps the board's clock ("INT/RTC") and the wall clock in step.
// It also drives the front panel: the serial I2C bridge on "/dev/ttyUSB3", the
// SH1106 driver behind it and the frame buffer, with the panel service's render
// tick every 10 ms. The panel objects outlive a stop of the service "Hardware"
// (HardwareMaster_Dispose leaves them), serve the next start and are freed by
// HardwareMaster_DisposePanel. Log tag "HardwareMaster".
#pragma once

#include <cstdint>

#include "Hardware/Hardware.h"
#include "Quellix/I2C_Serial.h"
#include "Quellix/Oled/Display.h"
#include "Quellix/SH1106.h"
#include "Serial.h"
#include "StateMachineWorker.h"

#define HARDWAREMASTER_SESSION_TYPE "420e25aa-b2ae-4ea8-9db0-5487dc11fb35"
#define HARDWAREMASTER_NTP_PERIOD_MS 3600000
#define HARDWAREMASTER_CLOCK_TOLERANCE_MS 4000
#define HARDWAREMASTER_PANEL_PORT "/dev/ttyUSB3"
#define HARDWAREMASTER_PANEL_ADDRESS 0x78  // 7-bit 0x3C
#define HARDWAREMASTER_RENDER_MS 10

struct HardwareMaster {
  Hardware* hardware;
  wComSession* session;  // "Hardware", or NULL without a cloud link
  StateMachineTask* task;
  uint64_t nextRender;
  uint8_t onlineBefore;
  uint8_t eraseStateBefore;
  // The last board clock reported, carried forward on the monotonic clock.
  uint8_t boardClockKnown;
  uint64_t boardClock;         // wall ms
  uint64_t boardClockAtMono;   // monotonic ms of its arrival
  uint8_t scheduled;           // the hourly timer is registered
  // The front panel; kept across a stop.
  Serial panelPort;
  uint8_t panelPortSet;
  I2C_Serial* bridge;
  Display* display;
  SH1106* driver;
};

// 0; -1 the task could not be made. A missing cloud session is logged and the
// board link runs without it. The record must be zeroed before its first use:
// the panel fields are kept (and the panel made once) across stops and starts.
int HardwareMaster_Initialize(HardwareMaster* master, Hardware* hardware);
int HardwareMaster_InitializePtr(Hardware* hardware, HardwareMaster** out);  // 0, -1 no memory, else Initialize's
void HardwareMaster_Work(StateMachineTask* task, uint64_t now);
// The NTP answer: failed 1 when no time came; networkMs wall ms.
void HardwareMaster_NTP_Callback(HardwareMaster* master, int failed, uint64_t networkMs, uint64_t monotonicNow);
int HardwareMaster_MessageReceived(void* master, ComMessage* message, uint64_t now);
// The board's session, task and timer; the panel stays.
void HardwareMaster_Dispose(HardwareMaster* master);
void HardwareMaster_DisposePanel(HardwareMaster* master);  // the bridge, driver, display and panel port
void HardwareMaster_OnDisplayPresence(SH1106* driver, int present, void* master);
void I2C_Serial_Callback(I2C_Serial* bridge, int event, int code, void* master);
void HardwareMaster_DisposePtr(HardwareMaster** master);
