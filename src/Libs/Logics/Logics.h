// The engine record of the logic service: its storage folder, its cloud session
// "Logics", its task and the list of running top-level programs, and the
// device model "LOGIC" whose devices carry the programs as their "data".
//
// The model stays registered for the life of the process. When the engine is
// disposed the model's context is cleared, so that its slots never reach a
// released engine: create then answers -1, get {"version": 6}, destroy 1. A
// later engine takes the same model over.
//
// Log tag "Logics".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "Logics/Logic.h"

struct ComMessage;
struct VirtualDevice;
struct VirtualModel;

#define LOGICS_MODEL_ID "LOGIC"
#define LOGICS_STORAGE_FOLDER "storage"
#define LOGICS_SESSION_TYPE "f2ded3eb-ff9f-47fb-8fc4-ef01bf704fff"
#define LOGICS_HANDLE_VERSION 6

#define LOGICS_INIT_ERRORS(X) \
  X(NOMEM, -1, "no memory")   \
  X(FOLDER, -4, "the storage folder could not be created") \
  X(SESSION, -5, "the session could not be spawned") \
  X(TASK, -6, "no task")
enum : int32_t {
#define X(name, code, text) LOGICS_ERR_##name = code,
  LOGICS_INIT_ERRORS(X)
#undef X
};

// Creates the engine: the model, the folder, the session (when the core has
// its session) and the task. 0 and *out; a code above and *out NULL, with
// everything made so far released.
int Logics_Initialize(Logics** out);
// Deletes the task, disposes every program in list order, un-spawns the
// session, frees the list, the folder text and the record. NULL allowed.
void Logics_Dispose(Logics* engine);
void Logics_Work(StateMachineTask* task, uint64_t now);  // does nothing

// Model slots; the context is the engine or NULL once it is gone.
// 0; -1 no engine or the program was refused.
int Logics_CreateHandle(VirtualModel* model, void* engine, json_t* data, VirtualDevice* device);
json_t* Logics_GetHandle(void* engine);  // a new {"version": 6}
// The program with that uuid text, else the one the device of that uuid carries:
// 0 disposed; 1 no such program.
int Logics_DestroyHandle(void* engine, const char* deviceId);

// Builds the program of a device and appends it to the list: 0; -1 refused.
int Logics_LoadApplication(Logics* engine, VirtualDevice* device, json_t* data, Logic** out);
Logic* Logics_GetApplication(Logics* engine, const char* uuidText);  // the first with that uuid text, or NULL
int Logics_RemoveApplication(Logics* engine, Logic* program);  // unlinks without disposing; 0

// The session "Logics": "Commit" {"version": 1, "uuid": text}; it never succeeds.
// -1 version, -2 no uuid, -3 no such program, -4 found; -403 refused by the gate.
int Logics_JSONMessageReceived(void* engine, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
