// The logic engine record, the device model "LOGIC" and the session "Logics".
#include "Logics/Logics.h"

#include <cstring>

#include "CoreCalls.h"
#include "Folder.h"
#include "JSON/jansson_extend.h"
#include "OLog/OLog.h"
#include "OwnerTrust/OwnerTrust_Authorize.h"
#include "VirtualDevice/VirtualManager.h"
#include "WAllocator.h"
#include "strlib.h"
#include "wCom/Communication/ComMessage.h"
#include "wCom/Communication/wComSession.h"

static const char* const TAG = "Logics";

// ---- the model ----

// The "LOGIC" model: the one a disposed engine left (context cleared), else a
// new registration; NULL without a device manager or memory.
static VirtualModel* s_AttachModel(Logics* engine) {
  VirtualModel* model = VirtualManager_GetModel(LOGICS_MODEL_ID);
  if (model && model->context) return nullptr;  // another engine holds it
  if (!model) model = VirtualManager_RegisterModel(engine, "process", LOGICS_MODEL_ID, "Logic application");
  if (!model) return nullptr;
  model->context = engine;
  model->keepsData = 1;
  model->create = Logics_CreateHandle;
  model->get = Logics_GetHandle;
  model->destroy = Logics_DestroyHandle;
  return model;
}

static void s_DetachModel(Logics* engine) {
  VirtualModel* model = VirtualManager_GetModel(LOGICS_MODEL_ID);
  if (model && model->context == engine) model->context = nullptr;
}

// ---- the engine ----

static void s_Release(Logics* engine) {
  if (engine->task) StateMachineWorker_DeleteTask(engine->task);
  engine->task = nullptr;
  while (engine->programs.count > 0) {
    Logic* program = static_cast<Logic*>(LinkedList_RemoveFirst(&engine->programs));
    if (program->device && program->device->modelHandle == program) program->device->modelHandle = nullptr;
    Logic_Dispose(program);
  }
  if (engine->session) {
    engine->session->handlers.JSONReceived = nullptr;
    engine->session->handlers.user = nullptr;
    CoreCalls_UnSpawnSession(&engine->session);
  }
  LinkedList_Dispose(&engine->programs);
  s_DetachModel(engine);
  WAllocator_Free(engine->storageFolder);
  WAllocator_Free(engine);
}

static int s_Fail(Logics* engine, int code) {
  s_Release(engine);
  return code;
}

int Logics_Initialize(Logics** out) {
  if (!out) return LOGICS_ERR_NOMEM;
  *out = nullptr;
  Logics* engine = static_cast<Logics*>(WAllocator_Calloc(sizeof(Logics)));
  if (!engine) return LOGICS_ERR_NOMEM;
  LinkedList_Initialize(&engine->programs);
  // 1. The model. Without a device manager the engine runs programs of pages only.
  if (!s_AttachModel(engine)) {
    if (g_VirtualManager) return s_Fail(engine, LOGICS_ERR_NOMEM);
    OLOG_WRN(TAG, "Logics_Initialize: no device manager - no \"LOGIC\" devices");
  }
  // 2. The storage folder.
  engine->storageFolder = strdup_(LOGICS_STORAGE_FOLDER);
  if (!engine->storageFolder) return s_Fail(engine, LOGICS_ERR_NOMEM);
  if (Folder_Create(engine->storageFolder) < 0) return s_Fail(engine, LOGICS_ERR_FOLDER);
  // 3. The session, when the core has its own session to spawn from.
  if (CoreCalls_HasCoreSession()) {
    ComValue channel;
    ComValue_SetString(&channel, "Logics", false);
    if (CoreCalls_SpawnSession(&channel, LOGICS_SESSION_TYPE, &engine->session) != 0) {
      OLOG_ERR(TAG, "Failed to initialize session for Logics!");
      return s_Fail(engine, LOGICS_ERR_SESSION);
    }
    engine->session->handlers.user = engine;
    engine->session->handlers.JSONReceived = Logics_JSONMessageReceived;
  }
  // 4. The task.
  engine->task = StateMachineWorker_CreateTask(engine, Logics_Work, "Logics", "Logics");
  if (!engine->task) return s_Fail(engine, LOGICS_ERR_TASK);
  *out = engine;
  return 0;
}

void Logics_Dispose(Logics* engine) {
  if (engine) s_Release(engine);
}

void Logics_Work(StateMachineTask*, uint64_t) {}

// ---- programs of devices ----

int Logics_LoadApplication(Logics* engine, VirtualDevice* device, json_t* data, Logic** out) {
  if (out) *out = nullptr;
  Logic* program = nullptr;
  if (!engine || Logic_Initialize(engine, device, data, nullptr, nullptr, &program) != 0) return -1;
  if (LinkedList_AddLast(&engine->programs, program) != 0) {
    OLOG_ERR(TAG, "Logics_LoadApplication: no memory for the list - the program does not run");
    Logic_Dispose(program);
    return -1;
  }
  if (out) *out = program;
  return 0;
}

Logic* Logics_GetApplication(Logics* engine, const char* uuidText) {
  if (!engine || !uuidText) return nullptr;
  for (LinkedListNode* node = engine->programs.first; node; node = node->next) {
    Logic* program = static_cast<Logic*>(node->item);
    if (strcmp(program->id.text, uuidText) == 0) return program;
  }
  return nullptr;
}

int Logics_RemoveApplication(Logics* engine, Logic* program) {
  if (engine && program) LinkedList_Remove(&engine->programs, program);
  return 0;
}

int Logics_CreateHandle(VirtualModel*, void* context, json_t* data, VirtualDevice* device) {
  Logic* program = nullptr;
  if (Logics_LoadApplication(static_cast<Logics*>(context), device, data, &program) != 0) return -1;
  if (device) device->modelHandle = program;
  return 0;
}

json_t* Logics_GetHandle(void*) { return json_pack("{s:i}", "version", LOGICS_HANDLE_VERSION); }

// The program a device carries, whatever its own "id" says.
static Logic* s_ProgramOfDevice(Logics* engine, const char* deviceId) {
  if (!engine || !deviceId) return nullptr;
  for (LinkedListNode* node = engine->programs.first; node; node = node->next) {
    Logic* program = static_cast<Logic*>(node->item);
    if (program->device && strcmp(program->device->id.text, deviceId) == 0) return program;
  }
  return nullptr;
}

int Logics_DestroyHandle(void* context, const char* deviceId) {
  Logics* engine = static_cast<Logics*>(context);
  // A program whose "id" is not its device's (absent: a random one) is found by
  // its device: it must not outlive the device whose points its blocks hold.
  Logic* program = Logics_GetApplication(engine, deviceId);
  if (!program) program = s_ProgramOfDevice(engine, deviceId);
  if (!program) return 1;
  Logics_RemoveApplication(engine, program);
  if (program->device && program->device->modelHandle == program) program->device->modelHandle = nullptr;
  Logic_Dispose(program);
  return 0;
}

// ---- the session ----

static const MethodPermission s_Methods[] = {{"Commit", 3}, {nullptr, 0}};

static int s_Answer(json_t** reply, int code, const char* text) {
  if (reply) *reply = json_string(text);
  return code;
}

int Logics_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t) {
  if (!message || message->method.type != ComValue_Type_STRING) return 0;
  const char* method = reinterpret_cast<const char*>(message->method.value);
  int gate = OwnerTrust_GateChannelMethod(message, method, s_Methods, "Logics");
  if (gate != 0) return gate;
  if (strcmp(method, "Commit") != 0) return 0;
  int32_t version = 0;
  jansson_extend_getIntValueByName(body, "version", &version);
  if (version != 1) return s_Answer(reply, -1, "Unknown request version!");
  const char* id = nullptr;
  if (jansson_extend_getStringValueByName(body, "uuid", &id) != 0) return s_Answer(reply, -2, "No uuid in request!");
  if (!Logics_GetApplication(static_cast<Logics*>(context), id)) return s_Answer(reply, -3, "Failed to find app!");
  // Staged commits of programs are not kept: a commit is refused.
  return s_Answer(reply, -4, "Failed to commit .save file!");
}
