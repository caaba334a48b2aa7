// The watchdog operations have no effect in this system.
#include "Watchdog.h"

void Watchdog_Start(void) {}
void Watchdog_Beat(void) {}
void Watchdog_Where(const char* label) { (void)label; }
void Watchdog_Busy(const char* label, ...) { (void)label; }
void Watchdog_Done(void) {}
void Watchdog_ReportBoot(void) {}
int Watchdog_LastBootWasWatchdog(void) { return 0; }
