// The function-block program engine: a program JSON becomes a Logic, one
// LogicBlock per entry of its "block" array, each filled by its block type's
// initialise function (LogicTypes.h). Inputs are wired once to the addresses of
// named outputs of other blocks of the same program; every pass of the
// program's task steps every block in list order with the program time in
// seconds and a tick number (-1 on passes that are not ticks).
//
// Block state lives in storage/<block uuid>.json (one-space indentation),
// loaded on first use, written in place at most once per save interval unless
// a block asks to save now. Disposal writes no pending change.
//
// Log tag "Logics".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "StateMachineWorker.h"
#include "uuid.h"

struct LogicBlock;
struct VirtualDevice;  // the "LOGIC" device that carries a program
struct wComSession;

// Port type texts; both ends of a connection name the same one.
#define LOGIC_PORT_BOOL "BOOL"    // uint8_t, 0 or 1
#define LOGIC_PORT_DEC "DEC"      // double
#define LOGIC_PORT_STRING "STRING"  // wString
#define LOGIC_PORT_CARRIER_LINE "CARRIER_LINE"
#define LOGIC_PORT_NETWORK_LINE "NETWORK_LINE"

// The engine, one per process (created and owned by the logic service).
struct Logics {
  char* storageFolder;   // "storage", relative to the data folder
  wComSession* session;  // NULL when no cloud session
  StateMachineTask* task;
  LinkedList programs;   // running top-level Logic*, in creation order
};

// One program.
struct Logic {
  Logics* engine;
  VirtualDevice* device;  // NULL for a page's program
  Logic* parent;          // NULL for a top-level program
  uuid id;                // all zero for a page's program
  json_t* json;           // counted reference on the program document
  int32_t tickCounter;
  double period;          // seconds between ticks
  double nextTick;        // program time of the next tick; 0.0 before the first
  double saveInterval;    // seconds between storage writes of one block
  uint8_t enabled;
  char* name;
  char* fullName;         // built on first request
  StateMachineTask* task; // NULL for a page's program
  LinkedList blocks;      // LogicBlock*, in "block" order
};

// The four slots of a block, filled by its type's initialise function.
// GetOutputPtr: 1 and *out = the address of the named output's value; 0 none.
// GetInputPtr: 1 and *out = the address of the named input's slot, a void*
// cell that holds the source value's address (NULL while unconnected); 0 none.
typedef int (*LogicBlock_GetPtrSlot)(void* instance, const char* type, const char* name, void** out);
typedef void (*LogicBlock_WorkSlot)(void* instance, double now, int32_t tick);
typedef void (*LogicBlock_DisposeSlot)(void* instance);

struct LogicBlock {
  uint8_t dirty;    // the storage object holds changes not yet written
  uint8_t saveNow;  // write them on the next pass
  Logic* program;
  json_t* json;        // lent from the program JSON, as the three below
  json_t* input;       // "input" array or NULL
  json_t* constant;    // "constant" object or NULL
  json_t* persistent;  // "persistent" object or NULL
  json_t* storage;     // owned; NULL until loaded
  double nextSave;
  uuid id;             // from "uuid"; all zero when it did not parse: no storage file
  uint32_t blockId;    // "id"
  uint32_t type;
  int32_t interval;    // > 0: stepped only on ticks that are multiples of it
  void* instance;
  LogicBlock_GetPtrSlot GetOutputPtr;
  LogicBlock_GetPtrSlot GetInputPtr;
  LogicBlock_WorkSlot Work;
  LogicBlock_DisposeSlot Dispose;
};

// Programs.

// Creates, reads, builds and connects a program; a top-level one (parent NULL)
// gets the task "Logic/<uuid>". The name is replaced by the JSON's "name".
// 0; -1 no engine (or no out); -2 no memory; -3 the JSON was refused (logged
// with Logic_Read's code); -6 no task.
int Logic_Initialize(Logics* engine, VirtualDevice* device, json_t* json, Logic* parent, const char* name,
                     Logic** out);
// 0; -1 no JSON; -2 "version" is not 3; -3 no memory for the name; -4 enabled without a "block" array.
int Logic_Read(Logic* program);
int Logic_ReadBlocks(Logic* program);     // refused blocks are left out; 0
int Logic_ConnectBlocks(Logic* program);  // every block in list order; 0
void Logic_ConnectBlock(Logic* program, LogicBlock* block);
void Logic_TaskWork(StateMachineTask* task, uint64_t now);  // the task callback of a top-level program
void Logic_Work(Logic* program, double now, int32_t tick);
void Logic_Dispose(Logic* program);  // blocks first to last, JSON, task, texts, record; NULL allowed

LogicBlock* Logic_GetBlock(Logic* program, uint32_t id);                // first with that id, or NULL
LogicBlock* Logic_GetBlockByUUID(Logic* program, const char* uuidText);  // first with that text, or NULL
// The instance of the first block of that type whose text constant "Name" equals name, or NULL.
void* Logic_GetBlockByTypeAndName(Logic* program, uint32_t type, const char* name);
// Top level: the name; a page's program: "<parent full name>/<name>". Kept once built.
const char* Logic_GetFullName(Logic* program);

// Block storage files "<storage folder>/<uuid>.json". The uuid text must be
// exactly a uuid; the path uses its lower-case form.
// A new JSON object, or NULL when the text is no uuid or the file is missing,
// unreadable, unparsable or not an object.
json_t* Logic_GetBlockStorage(Logic* program, const char* uuidText);
// Writes the object in place with an indentation of one space: 0; -1 refused or not written.
int Logic_SetBlockStorage(Logic* program, const char* uuidText, const json_t* json);

// Blocks.

// 0; -1 no memory; -2 "id", "type" or "uuid" missing or of the wrong kind, an
// unknown type, or the type's initialise function refused.
int LogicBlock_Initialize(Logic* program, json_t* json, LogicBlock** out);
void LogicBlock_Work(LogicBlock* block, double now, int32_t tick);  // storage save, interval, Work slot
int LogicBlock_GetOutput(LogicBlock* block, const char* type, const char* name, void** out);  // slot's answer; 0 none
int LogicBlock_GetInput(LogicBlock* block, const char* type, const char* name, void** out);
// 2 in "persistent", 1 in "constant" (*out lent), 0 neither.
int LogicBlock_GetConstant(LogicBlock* block, const char* name, json_t** out);
// 0 and *out lent; -1 no storage object and no file (or no storage uuid); -2 no such key.
int LogicBlock_GetStorageValue(LogicBlock* block, const char* key, json_t** out);
// Takes the reference on value (released on failure); sets dirty and save-now.
// 0; -1 the key could not be set, or the storage file is there but could not be
// read (the block does not start afresh over it).
int LogicBlock_SetStorageValue(LogicBlock* block, const char* key, json_t* value, uint8_t saveNow);
void LogicBlock_Dispose(LogicBlock* block);  // Dispose slot, storage, record; pending changes are lost

// Typed constant readers: the code of LogicBlock_GetConstant (1 or 2) with *out
// set when the value is of an accepted kind, else 0 and *out untouched.
int LogicBlock_GetConstant_WLDEC(LogicBlock* block, const char* name, double* out);  // integer, real, numeric text
int LogicBlock_GetConstant_BOOL(LogicBlock* block, const char* name, uint8_t* out);  // boolean, number > 0
int LogicBlock_GetConstant_STRING(LogicBlock* block, const char* name, const char** out);  // text, lent
// Integer (low 32 bits), or real truncated with the saturating conversion.
int LogicBlock_GetConstant_ENUM(LogicBlock* block, const char* name, uint32_t* out);

// Storage readers with the kinds above: 0; -1 absent (no storage, file or key); -2 wrong kind.
int LogicBlock_GetStorage_WLDEC(LogicBlock* block, const char* key, double* out);
int LogicBlock_GetStorage_Bool(LogicBlock* block, const char* key, uint8_t* out);
// 1 when the key already holds an equal number; else stores a real (dirty, no
// save-now) and returns LogicBlock_SetStorageValue's code.
int LogicBlock_SetStorage_WLDEC(LogicBlock* block, const char* key, double value);
