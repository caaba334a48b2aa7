// EngineDefs: what the engines of user definitions (metrics, reports,
// notifications) share. One constant table per kind of definition
// (EngineDefsKind) says how its definitions are parsed, shown, saved, freed and
// given their points; the functions here load the kind's folder of definition
// files, answer the requests "list", "get", "create", "update" and "delete",
// keep the engine's own device of the kind's model, run a pass over the
// definitions, and keep the points of definitions that share a name.
//
// An engine hands its own record in as an EngineDefsHost, a view of the fields
// these functions use. Texts and log lines carry the kind's tag and nouns.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "LinkedList.h"
#include "uuid.h"
#include "wCom/Communication/ComMessage.h"

struct Service;
struct VirtualDevice;
struct VirtualModel;
struct VirtualOwnDevice;
struct VirtualPoint;

#define ENGINEDEFS_POINTS_MAX 4
#define ENGINEDEFS_FILE_MAX (1u << 20)  // a definition file larger than this is not read

struct EngineDefsKind {
  const char* folder;           // definition files <folder>/<id>.json
  const char* outputFolder;     // made after folder when not NULL (a failure is logged only)
  const char* tag;              // the engine's log tag, also the prefix of its log lines
  const char* noun;             // "metric": the answers' texts
  const char* title;            // "Metric": "Metric not found"
  const VirtualOwnDevice* own;  // the model and device of the engine
  uint8_t anyCase;              // ids match in either case (the stored text is lower case)
  // 0 with *out a new definition that took json over; else the JSON stays the caller's.
  int (*parse)(json_t* json, void** out);
  void (*free)(void** definition);  // frees and clears *definition
  const uuid* (*id)(const void* definition);
  json_t* (*document)(const void* definition);  // the definition document, lent
  int (*save)(const void* definition);          // 0 written
  json_t* (*summary)(void* definition);
  json_t* (*details)(void* definition, json_t* body);  // the answer of "get"
  void (*created)(void* definition);                   // a new definition before its first save; may be NULL
  int (*deleteOutput)(void* definition);               // after "delete" removed the file; may be NULL
  // The definition's point slots, in the order they are destroyed: their count.
  int (*points)(void* definition, VirtualPoint** slots[ENGINEDEFS_POINTS_MAX]);
  int (*missesPoints)(const void* definition);         // 1 when a point it needs is not there
  int (*ensurePoints)(void* engine, void* definition);  // the engine's EnsurePoint
  // One step of a definition; budget the pass's remaining reads, NULL without one.
  void (*work)(void* definition, uint64_t now, uint32_t* budget);
};

struct EngineDefsHost {
  const EngineDefsKind* kind;
  void* engine;  // handed to the kind's ensurePoints and compared with the model's context
  LinkedList* definitions;
  VirtualModel** model;
  VirtualDevice** device;
  Service* service;  // the second gate of a method from the body; may be NULL
};

json_t* EngineDefs_MakeOK(const char* text);     // {"ok": true, "message": text}
json_t* EngineDefs_MakeError(const char* text);  // {"ok": false, "error": text}

// ---- files ----

// Writes json with an indentation of 2 to <folder>/<idText>.json through a
// scratch sibling: 0; -1 not written, logged as "<who>: Failed to write <path>".
int EngineDefs_SaveDocument(const char* folder, const char* idText, const json_t* json, const char* tag,
                            const char* who);
// A JSON file of at most max bytes; NULL when missing, not readable or not JSON.
json_t* EngineDefs_ReadJSON(const char* path, size_t max);
// Every <folder>/*.json the kind parses, appended to definitions: how many.
int EngineDefs_LoadAll(const EngineDefsKind* kind, LinkedList* definitions);
// Folder_Create: 0; -1 not made, logged as "<tag>: Failed to create folder '<folder>'".
int EngineDefs_CreateFolder(const char* tag, const char* folder);

// ---- the engine ----

// Makes the kind's folders, loads its definitions, sets up the engine's device
// and gives every definition its points: 0; -1 the folder of definitions not
// made (logged; nothing loaded).
int EngineDefs_Open(const EngineDefsHost* host);
// Frees every definition; the model stays registered with its context
// cleared, so that its slots do not reach the freed engine.
void EngineDefs_Close(const EngineDefsHost* host);
// One pass over the definitions, missing points made first. With rotation the
// pass starts one definition further than the last; else from the first.
void EngineDefs_Pass(const EngineDefsHost* host, int32_t* rotation, uint64_t now, uint32_t* budget);
// The model's slots: the engine's device was made, or is gone.
int EngineDefs_DeviceCreate(const EngineDefsHost* host, VirtualDevice* device);
int EngineDefs_DeviceDestroy(const EngineDefsHost* host);

// ---- requests ----

void* EngineDefs_Find(const EngineDefsHost* host, const char* id);
// The reply code: 0 for every known method (the outcome is in *reply); -1
// missing argument; -2 no method; -3 unknown method; -403 refused by the gate.
int EngineDefs_HandleMessage(const EngineDefsHost* host, ComMessage* message, json_t* body, json_t** reply);
json_t* EngineDefs_HandleDelete(const EngineDefsHost* host, json_t* body);

// ---- points ----

void EngineDefs_ForgetPoints(const EngineDefsKind* kind, void* definition);
// Definitions of one name share their points: 1 when another definition of
// the list holds point.
int EngineDefs_HeldByAnother(const EngineDefsHost* host, const void* definition, const VirtualPoint* point);
// Destroys the definition's points that no other definition holds, then forgets them all.
void EngineDefs_ReleasePoints(const EngineDefsHost* host, void* definition);
// *slot kept, else the device's point of that name, else one made from
// description (always consumed): 0; -1 none (a failed creation is logged).
int EngineDefs_Point(VirtualDevice* device, const char* tag, const char* name, json_t* description,
                     VirtualPoint** slot);
// The pulse point "trigger" (BOOL, written by users); one that is made starts
// at its default. 0; -1 no name or no point.
int EngineDefs_EnsureTrigger(VirtualDevice* device, const char* tag, const char* name, VirtualPoint** slot);
// A point the definition writes, of that type and initial value text: 0; -1
// no name or no point.
int EngineDefs_EnsureOutput(VirtualDevice* device, const char* tag, const char* name, int type, const char* value,
                            const char* unit, VirtualPoint** slot);
// "<prefix>/<name, or idText without one>/<suffix>" into buffer: 0; -1 no
// buffer, no idText (buffer empty) or no room: buffer then holds what fits, or
// with whole nothing.
int EngineDefs_PointName(const char* prefix, const char* name, const char* idText, const char* suffix,
                         uint8_t whole, char* buffer, int size);

// ---- definition documents ----

// "enabled": a boolean, a number above 0, or on by default.
uint8_t EngineDefs_Enabled(const json_t* json);
// The "id" text as a uuid: 0; -1 missing, -2 not a uuid (both logged as
// "<who>: Missing 'id' field" and "<who>: Invalid id '<text>'").
int EngineDefs_ParseId(const json_t* json, const char* tag, const char* who, uuid* out);
// "interval" as a CalendarInterval kind, defaultKind without the key: 0; -1 not
// an integer or string or not parsed; -2 a fixed interval of 0.
int EngineDefs_ParseInterval(const json_t* json, uint32_t defaultKind, uint32_t* kind, uint64_t* ms);
json_t* EngineDefs_IntervalJSON(uint32_t kind, uint64_t ms);  // ms for a fixed interval, else the kind's name

// ---- the trigger point ----

// 1 when the trigger point's request is a press to act on: true, not already
// true when last seen, and at least gap ms after the last press by the wall
// clock (or the clock went back); *time then becomes wall.
int EngineDefs_TriggerPressed(const VirtualPoint* point, uint8_t level, uint8_t seen, uint64_t* time, uint64_t wall,
                              uint64_t gap);
// After a press was handled: a request on a point nobody connects falls back
// to false; the level is remembered.
void EngineDefs_TriggerSettle(VirtualPoint* point, uint8_t* level, uint8_t* seen);
