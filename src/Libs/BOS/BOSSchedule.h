// The legacy booking data of a booking-schedule block ("bos/<uuid>/": settings,
// names and cached bookings), read once to migrate it into a device calendar.
// Nothing in the legacy folder is changed or deleted. Log tag "BOSSchedule".
#pragma once

#include <cstdint>

#include "BOS/BOSProtocol.h"
#include "DeviceCalendar/DeviceCalendar.h"

#define BOSSCHEDULE_FOLDER "bos"
#define BOSSCHEDULE_MAX_TIME_MS 32503680000000ull

struct BOSSchedule {
  char id[37];
  char customer[37];  // uuid or empty
  char resourceTexts[DEVICECALENDAR_MAX_RESOURCES][37];
  const char* resources[DEVICECALENDAR_MAX_RESOURCES];
  uint32_t resourceCount;
  int32_t daysAhead;
  uint8_t hasBookings;
  BOSProtocol_BookingList bookings;
  uint64_t synced;
  uint64_t from;
  uint64_t to;
  char* customerName;                                  // owned, "" until read
  char* resourceNames[DEVICECALENDAR_MAX_RESOURCES];   // owned, "" until read
  uint64_t namesFetched;
};

// 0 with a new record; -1 no out or no uuid; -2 no memory; -3 no valid "schedule.json".
int BOSSchedule_Read(const char* id, BOSSchedule** out);
void BOSSchedule_Dispose(BOSSchedule* schedule);  // NULL ignored
int BOSSchedule_IsSyncable(const BOSSchedule* schedule);
const char* BOSSchedule_ResourceName(const BOSSchedule* schedule, const char* resource);
int BOSSchedule_IsSeparator(char c);
// The uuids of a "Resources" constant into out (16 texts of 37 bytes): their count.
uint32_t BOSSchedule_ParseResources(const char* text, char out[DEVICECALENDAR_MAX_RESOURCES][37]);
int BOSSchedule_LoadSettings(BOSSchedule* schedule);  // 0; -3
void BOSSchedule_LoadCustomer(BOSSchedule* schedule);

int BOSService_MigrateLegacy(void);  // -1 no service; else the folders migrated
int BOSService_MigrateOne(const char* id);  // 1 migrated, else 0
int BOSService_MigrateBlock(DeviceCalendar* calendar, const char* customer, const char* resources, int32_t daysAhead);
