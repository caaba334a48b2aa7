// The progress table: up to 16 long operations (a backup, a restore, a report)
// announce what they do and how far they are. Ids are never reused; the
// generation grows on every visible change, so that a reader can tell whether
// the table changed since it last looked. A slot without update for 120000 ms
// expires. Everything is static.
#pragma once

#include <jansson.h>

#include <cstdint>

#define PROGRESS_SLOTS 16
#define PROGRESS_MODULE_SIZE 32
#define PROGRESS_TEXT_SIZE 48
#define PROGRESS_EXPIRY_MS 120000ULL

struct ProgressSlot {
  uint32_t id;  // 0 while free
  char module[PROGRESS_MODULE_SIZE];
  char task[PROGRESS_TEXT_SIZE];
  char current[PROGRESS_TEXT_SIZE];
  float currentProgress;  // 0 to 1
  float totalProgress;    // 0 to 1
  uint64_t start;         // monotonic ms
  uint64_t update;        // monotonic ms of the last Begin, Update or SetTask
};

int Progress_InitializeGlobal(void);  // 0; 1 when already initialised
void Progress_DisposeGlobal(void);    // clears the whole table
// The new slot's id; 0 when all 16 slots are in use. Longer texts are cut; NULL is "".
uint32_t Progress_Begin(const char* module, const char* task);
// NULL item keeps the current item; a negative progress value keeps the old one.
void Progress_Update(uint32_t id, const char* item, float current, float total);
void Progress_SetTask(uint32_t id, const char* task);
void Progress_End(uint32_t* id);  // frees the slot and sets *id to 0
int Progress_IsActive(uint32_t id);
int Progress_Count(void);
const ProgressSlot* Progress_At(int n);  // the n-th slot in use, NULL beyond the last
uint32_t Progress_Generation(void);
json_t* Progress_ToJSON(void);  // {"generation", "items": [...]}, a new reference
void Progress_Work(uint64_t now);  // expires stale slots
