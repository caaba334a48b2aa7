// Legacy booking folders: reading them and migrating them into calendars.
#include "BOS/BOSSchedule.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "BOS/BOSService.h"
#include "DeviceCalendar/DeviceCalendarService.h"
#include "Folder.h"
#include "OLog/OLog.h"
#include "WAllocator.h"
#include "portability.h"

static const char* const TAG = "BOSSchedule";

// The JSON object of bos/<id>/<name> with "version" 1, or NULL (absent).
static json_t* s_LoadFile(const char* id, const char* name) {
  char path[72];
  int n = snprintf(path, sizeof path, "%s/%s/%s", BOSSCHEDULE_FOLDER, id, name);
  if (n <= 0 || n >= (int)sizeof path) return nullptr;
  json_error_t error;
  json_t* root = json_load_file(Folder_GetFullPath(path), JSON_REJECT_DUPLICATES, &error);
  if (!root) return nullptr;
  json_t* version = json_object_get(root, "version");
  if (!json_is_object(root) || !json_is_integer(version) || json_integer_value(version) != 1) {
    OLOG_WRN(TAG, "%s: not a version %d file, ignored", path, 1);
    json_decref(root);
    return nullptr;
  }
  return root;
}

static bool s_Time(const json_t* v, uint64_t* out) {
  if (!json_is_integer(v) || json_integer_value(v) < 0 || (uint64_t)json_integer_value(v) > BOSSCHEDULE_MAX_TIME_MS)
    return false;
  *out = (uint64_t)json_integer_value(v);
  return true;
}

static const char* s_Configured(const BOSSchedule* s, const char* resource) {
  for (uint32_t i = 0; i < s->resourceCount; i++)
    if (BOSProtocol_EqualsNoCase(s->resources[i], resource)) return s->resources[i];
  return nullptr;
}

int BOSSchedule_IsSeparator(char c) { return c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

uint32_t BOSSchedule_ParseResources(const char* text, char out[DEVICECALENDAR_MAX_RESOURCES][37]) {
  uint32_t count = 0, skipped = 0, over = 0;
  const char* p = text ? text : "";
  while (*p) {
    while (*p && BOSSchedule_IsSeparator(*p)) p++;
    const char* start = p;
    while (*p && !BOSSchedule_IsSeparator(*p)) p++;
    size_t n = (size_t)(p - start);
    if (n == 0) continue;
    char piece[37];
    bool valid = n == 36;
    if (valid) {
      memcpy(piece, start, 36);
      piece[36] = 0;
      valid = BOSProtocol_IsUUID(piece);
    }
    for (uint32_t k = 0; valid && k < count; k++) valid = !BOSProtocol_EqualsNoCase(out[k], piece);
    if (!valid) {
      skipped++;
    } else if (count == DEVICECALENDAR_MAX_RESOURCES) {
      over++;
    } else {
      memcpy(out[count++], piece, 37);
    }
  }
  if (skipped) OLOG_WRN(TAG, "Resources: %u invalid or duplicate entries skipped", (unsigned)skipped);
  if (over) OLOG_WRN(TAG, "Resources: more than %u resources, %u skipped", (unsigned)DEVICECALENDAR_MAX_RESOURCES, (unsigned)over);
  return count;
}

int BOSSchedule_LoadSettings(BOSSchedule* s) {
  json_t* root = s_LoadFile(s->id, "schedule.json");
  bool ok = root != nullptr;
  char id[37];
  ok = ok && BOSProtocol_CopyUUID(json_object_get(root, "id"), id) == 0 && strcmp(id, s->id) == 0;
  json_t* customer = json_object_get(root, "customer");
  if (ok) {
    const char* text = json_string_value(customer);
    ok = text && (text[0] == 0 || BOSProtocol_CopyUUID(customer, s->customer) == 0);
    if (ok && text[0] == 0) s->customer[0] = 0;
  }
  json_t* resources = json_object_get(root, "resources");
  ok = ok && json_is_array(resources) && json_array_size(resources) <= DEVICECALENDAR_MAX_RESOURCES;
  for (size_t i = 0; ok && i < json_array_size(resources); i++)
    ok = BOSProtocol_CopyUUID(json_array_get(resources, i), s->resourceTexts[i]) == 0;
  json_t* days = json_object_get(root, "daysAhead");
  ok = ok && json_is_integer(days) && json_integer_value(days) >= 1 && json_integer_value(days) <= 365;
  if (!ok) {
    if (root) OLOG_WRN(TAG, "%s/%s is invalid, ignored", s->id, "schedule.json");
    json_decref(root);
    return -3;
  }
  s->resourceCount = (uint32_t)json_array_size(resources);
  for (uint32_t i = 0; i < DEVICECALENDAR_MAX_RESOURCES; i++) s->resources[i] = s->resourceTexts[i];
  s->daysAhead = (int32_t)json_integer_value(days);
  json_decref(root);
  return 0;
}

// 0; -2 no memory.
static int s_LoadBookings(BOSSchedule* s) {
  json_t* root = s_LoadFile(s->id, "bookings.json");
  if (!root) return 0;
  json_t* list = json_object_get(root, "list");
  if (!s_Time(json_object_get(root, "synced"), &s->synced) || !s_Time(json_object_get(root, "from"), &s->from) ||
      !s_Time(json_object_get(root, "to"), &s->to) || !json_is_array(list)) {
    OLOG_WRN(TAG, "%s/%s is invalid, ignored", s->id, "bookings.json");
    s->synced = s->from = s->to = 0;
    json_decref(root);
    return 0;
  }
  size_t total = json_array_size(list);
  size_t room = total < BOSPROTOCOL_MAX_BOOKINGS ? total : BOSPROTOCOL_MAX_BOOKINGS;
  BOSProtocol_BookingList* out = &s->bookings;
  out->bookings = room ? (BOSProtocol_Booking*)WAllocator_Calloc(sizeof(BOSProtocol_Booking) * room) : nullptr;
  if (room && !out->bookings) {
    json_decref(root);
    return -2;
  }
  uint32_t invalid = 0, capped = 0;
  for (size_t i = 0; i < total; i++) {
    const json_t* e = json_array_get(list, i);
    BOSProtocol_Booking b;
    memset(&b, 0, sizeof b);
    char resource[37];
    const char* configured = nullptr;
    bool ok = json_is_object(e) && BOSProtocol_CopyUUID(json_object_get(e, "id"), b.id) == 0 &&
              BOSProtocol_CopyUUID(json_object_get(e, "resource"), resource) == 0 &&
              (configured = s_Configured(s, resource)) != nullptr && s_Time(json_object_get(e, "start"), &b.start) &&
              s_Time(json_object_get(e, "end"), &b.end) && b.start < b.end;
    for (uint32_t k = 0; ok && k < out->count; k++) ok = !BOSProtocol_EqualsNoCase(out->bookings[k].id, b.id);
    if (!ok) {
      invalid++;
      continue;
    }
    memcpy(b.resource, configured, 37);
    uint32_t at = out->count;
    while (at > 0 && out->bookings[at - 1].start > b.start) at--;
    if (out->count == room && at == out->count) {
      capped++;
      continue;
    }
    if (!s_Time(json_object_get(e, "created"), &b.created)) b.created = 0;
    json_t* heat = json_object_get(e, "heat");
    if (json_is_integer(heat)) {
      json_int_t h = json_integer_value(heat);
      b.heat = (int32_t)(h > 1000 ? 1000 : h < -1000 ? -1000 : h);
    }
    b.title = BOSProtocol_StrdupBounded(json_string_value(json_object_get(e, "title")), BOSPROTOCOL_MAX_TITLE);
    b.signature = BOSProtocol_StrdupBounded(json_string_value(json_object_get(e, "signature")), BOSPROTOCOL_MAX_SIGNATURE);
    if (!b.title || !b.signature) {
      BOSProtocol_Booking_Dispose(&b);
      json_decref(root);
      return -2;
    }
    if (out->count == room) {
      BOSProtocol_Booking_Dispose(&out->bookings[--out->count]);
      capped++;
    }
    memmove(&out->bookings[at + 1], &out->bookings[at], sizeof(BOSProtocol_Booking) * (out->count - at));
    out->bookings[at] = b;
    out->count++;
  }
  json_decref(root);
  s->hasBookings = 1;
  if (invalid) OLOG_WRN(TAG, "%s: %u stored bookings dropped by validation", s->id, (unsigned)invalid);
  if (capped)
    OLOG_WRN(TAG, "%s: booking cap %u reached: %u stored bookings with the latest starts dropped", s->id,
             (unsigned)BOSPROTOCOL_MAX_BOOKINGS, (unsigned)capped);
  return 0;
}

void BOSSchedule_LoadCustomer(BOSSchedule* s) {
  json_t* root = s_LoadFile(s->id, "customer.json");
  if (!root) return;
  uint64_t fetched = 0;
  json_t* customer = json_object_get(root, "customer");
  json_t* resources = json_object_get(root, "resources");
  char id[37];
  if (!s_Time(json_object_get(root, "fetched"), &fetched) || !json_is_object(customer) || !s->customer[0] ||
      BOSProtocol_CopyUUID(json_object_get(customer, "id"), id) != 0 || !BOSProtocol_EqualsNoCase(id, s->customer) ||
      !json_is_array(resources)) {
    OLOG_WRN(TAG, "%s/%s is invalid or for another customer, ignored", s->id, "customer.json");
    json_decref(root);
    return;
  }
  char* name = BOSProtocol_StrdupBounded(json_string_value(json_object_get(customer, "name")), 128);
  char* names[DEVICECALENDAR_MAX_RESOURCES] = {};
  bool ok = name != nullptr;
  for (uint32_t r = 0; ok && r < s->resourceCount; r++) {
    const char* found = nullptr;
    uint32_t used = 0;
    for (size_t k = 0; k < json_array_size(resources) && used < DEVICECALENDAR_MAX_RESOURCES && !found; k++) {
      json_t* e = json_array_get(resources, k);
      char rid[37];
      if (!json_is_object(e) || !json_is_string(json_object_get(e, "name")) ||
          BOSProtocol_CopyUUID(json_object_get(e, "id"), rid) != 0)
        continue;
      used++;
      if (BOSProtocol_EqualsNoCase(rid, s->resources[r])) found = json_string_value(json_object_get(e, "name"));
    }
    ok = (names[r] = BOSProtocol_StrdupBounded(found, 128)) != nullptr;
  }
  json_decref(root);
  if (!ok) {
    WAllocator_Free(name);
    for (char* n : names) WAllocator_Free(n);
    return;
  }
  WAllocator_Free(s->customerName);
  s->customerName = name;
  for (uint32_t r = 0; r < DEVICECALENDAR_MAX_RESOURCES; r++) {
    WAllocator_Free(s->resourceNames[r]);
    s->resourceNames[r] = names[r];
  }
  s->namesFetched = fetched;
}

void BOSSchedule_Dispose(BOSSchedule* s) {
  if (!s) return;
  BOSProtocol_BookingList_Dispose(&s->bookings);
  WAllocator_Free(s->customerName);
  for (char* n : s->resourceNames) WAllocator_Free(n);
  WAllocator_Free(s);
}

int BOSSchedule_Read(const char* id, BOSSchedule** out) {
  if (out) *out = nullptr;
  if (!out || !BOSProtocol_IsUUID(id)) return -1;
  BOSSchedule* s = (BOSSchedule*)WAllocator_Calloc(sizeof(BOSSchedule));
  if (!s) return -2;
  memcpy(s->id, id, 37);
  int rc = BOSSchedule_LoadSettings(s);
  if (rc == 0) rc = s_LoadBookings(s);
  if (rc == 0) BOSSchedule_LoadCustomer(s);
  if (rc != 0) {
    BOSSchedule_Dispose(s);
    return rc;
  }
  *out = s;
  return 0;
}

int BOSSchedule_IsSyncable(const BOSSchedule* s) { return s && s->customer[0] && s->resourceCount > 0 ? 1 : 0; }

const char* BOSSchedule_ResourceName(const BOSSchedule* s, const char* resource) {
  for (uint32_t i = 0; s && resource && i < s->resourceCount; i++)
    if (BOSProtocol_EqualsNoCase(s->resources[i], resource)) return s->resourceNames[i];
  return nullptr;
}

// ---- migration ----

static DeviceCalendar_BasConnection s_Connection(const char* customer, const char (*resources)[37], uint32_t count,
                                                 int32_t daysAhead) {
  DeviceCalendar_BasConnection c;
  memset(&c, 0, sizeof c);
  snprintf(c.provider, sizeof c.provider, "default");
  snprintf(c.customer, sizeof c.customer, "%s", customer);
  for (uint32_t i = 0; i < count && i < DEVICECALENDAR_MAX_RESOURCES; i++) memcpy(c.resources[i], resources[i], 37);
  c.resourceCount = count;
  c.daysAhead = daysAhead;
  return c;
}

int BOSService_MigrateOne(const char* folder) {
  BOSSchedule* s = nullptr;
  if (BOSSchedule_Read(folder, &s) != 0) return 0;
  int result = 0;
  char id[37];
  for (int i = 0; i < 37; i++) id[i] = (char)(folder[i] >= 'A' && folder[i] <= 'Z' ? folder[i] + 32 : folder[i]);
  DeviceCalendar* cal = BOSSchedule_IsSyncable(s) ? DeviceCalendarService_Find(id) : nullptr;
  DeviceCalendar* own = nullptr;
  if (BOSSchedule_IsSyncable(s) && !cal) {
    if (DeviceCalendar_Open(id, nullptr, SystemTimeMS(nullptr), &own) != 0) {
      OLOG_ERR(TAG, "bos/%s: calendars/%s could not be opened, not migrated", folder, id);
      own = nullptr;
    }
    cal = own;
  }
  if (cal && !cal->bas && !cal->migrated) {
    DeviceCalendar_BasConnection c = s_Connection(s->customer, s->resourceTexts, s->resourceCount, s->daysAhead);
    int rc = DeviceCalendar_SetBas(cal, &c);
    if (rc != 0) {
      OLOG_ERR(TAG, "bos/%s: the connection could not be stored (%i), not migrated", folder, rc);
    } else {
      DeviceCalendar_BasResult r;
      memset(&r, 0, sizeof r);
      if (s->hasBookings) {
        DeviceCalendar_BasSource source = {s->bookings.count, BOSService_GetBooking, &s->bookings};
        int stored = DeviceCalendar_ReplaceBasEvents(cal, &source, s->from < s->to ? s->from : s->to, s->to, s->synced, &r);
        if (stored != 0)
          OLOG_WRN(TAG, "bos/%s: the cached bookings could not be written (%i); the first sync brings them", folder, stored);
      }
      BOSService_Link link;
      memset(&link, 0, sizeof link);
      link.calendar = cal;
      snprintf(link.id, sizeof link.id, "%s", id);
      link.connection = c;
      link.customerName = s->customerName;
      memcpy(link.resourceNames, s->resourceNames, sizeof link.resourceNames);
      BOSService_AutoName(&link);
      OLOG_WRN(TAG, "bos/%s migrated to calendars/%s: provider \"%s\", %u resources, %u cached bookings as bas-*.ics; bos/ is kept",
               folder, id, "default", (unsigned)s->resourceCount, (unsigned)(r.written + r.unchanged));
      result = 1;
    }
  }
  DeviceCalendar_Dispose(own);
  BOSSchedule_Dispose(s);
  return result;
}

int BOSService_MigrateLegacy(void) {
  if (!g_BOSService) return -1;
  FolderIterator* it = (FolderIterator*)WAllocator_Calloc(sizeof(FolderIterator));
  if (!it) return 0;
  int migrated = 0;
  if (Folder_Open(it, BOSSCHEDULE_FOLDER) == 0) {
    for (; Folder_HasNext(it); Folder_Next(it)) {
      const char* entry = it->entry ? it->entry->d_name : nullptr;
      if (!entry || !BOSProtocol_IsUUID(entry)) continue;
      char name[37];
      memcpy(name, entry, 37);
      migrated += BOSService_MigrateOne(name);
    }
    Folder_Close(it);
  }
  WAllocator_Free(it);
  return migrated;
}

int BOSService_MigrateBlock(DeviceCalendar* calendar, const char* customer, const char* resources, int32_t daysAhead) {
  if (!calendar || !customer || !resources) return -1;
  if (calendar->bas || calendar->migrated) return 0;
  const char* p = customer;
  size_t n = strlen(p);
  while (n > 0 && (*p == ' ' || *p == '\t')) p++, n--;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) n--;
  char uuid[37] = "";
  if (n == 36) {
    memcpy(uuid, p, 36);
    uuid[36] = 0;
  }
  char list[DEVICECALENDAR_MAX_RESOURCES][37];
  uint32_t count = BOSSchedule_ParseResources(resources, list);
  if (!BOSProtocol_IsUUID(uuid) || count == 0) {
    OLOG_WRN(TAG,
             "calendar %s: block 802's Customer/Resources are not a valid connection (a customer UUID and resource UUIDs); nothing connected",
             calendar->id);
    return -1;
  }
  int32_t days = daysAhead < 1 ? 1 : daysAhead > 365 ? 365 : daysAhead;
  DeviceCalendar_BasConnection c = s_Connection(uuid, list, count, days);
  int rc = DeviceCalendar_SetBas(calendar, &c);
  if (rc != 0) {
    OLOG_ERR(TAG, "calendar %s: the connection from block 802's constants could not be stored (%i)", calendar->id, rc);
    return rc;
  }
  OLOG_WRN(TAG,
           "calendar %s: BAS connection created ONCE from block 802's Customer/Resources/DaysAhead (provider \"%s\", %u resources); the constants are not read any more - change the connection with connect/disconnect",
           calendar->id, "default", (unsigned)count);
  return 0;
}
