// Watchdog interface. This system has no hardware watchdog: every operation is
// kept as a call site (the worker, the core and long key generations use them)
// and does nothing.
#pragma once

void Watchdog_Start(void);
void Watchdog_Beat(void);
void Watchdog_Where(const char* label);                  // names the code about to run
void Watchdog_Busy(const char* label, ...) __attribute__((format(printf, 1, 2)));  // a long step begins
void Watchdog_Done(void);                                // the long step has ended
void Watchdog_ReportBoot(void);
int Watchdog_LastBootWasWatchdog(void);                  // always 0
