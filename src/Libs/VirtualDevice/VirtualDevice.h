// VirtualDevice: one device of a registered VirtualModel. It holds its JSON
// description, its uuid, its points (owned, creation order), optional bindings
// and rights, and keeps them in its device file virtual/<uuid>.<model id>
// (indentation 1; without "data" for a model that keeps its data itself). Model
// data changes in two steps: staged in virtual/<uuid>.save, then committed to
// the model with roll-back. Both files are replaced through a "<name>.tmp"
// scratch copy, and a scratch copy left by a power cut is recovered before reads.
//
// Saves: levels 3 to 5 are written in the next work step, levels 1 and 2 at most
// every VIRTUALDEVICE_SAVE_INTERVAL_MS. Log tag "VirtualDevice".
#pragma once

#include <jansson.h>

#include <cstdint>

#include "LinkedList.h"
#include "VirtualDevice/VirtualPoint.h"
#include "uuid.h"

struct VirtualModel;

#define VIRTUALDEVICE_SAVE_INTERVAL_MS 600000
#define VIRTUALDEVICE_FILE_MAX (4u * 1024u * 1024u)  // largest device or staging file read

struct VirtualDevice {
  VirtualModel* model;   // not owned
  json_t* description;   // own reference
  uuid id;
  json_t* bindings;      // own reference or NULL
  int32_t pendingLevel;  // 5 after a stored value in the old form
  uint64_t lastSave;     // monotonic; 0 until the first work step
  LinkedList points;     // VirtualPoint*, owned
  uint32_t pointsHash;
  uint8_t hashStale;
  void* modelHandle;  // the model's own record for this device
};

// -1 no memory; -2 initialisation failed (logged, record freed); 0 and the device.
int VirtualDevice_InitializePtr(VirtualModel* model, json_t* description, VirtualDevice** out);
// 0; -2 the new file could not be written, or the stored one is there but could
// not be read (it is kept); -3 the model's create slot failed.
int VirtualDevice_Initialize(VirtualDevice* device, VirtualModel* model, json_t* description);
void VirtualDevice_Dispose(VirtualDevice* device);  // points disposed; no save, no model call
void VirtualDevice_DisposePtr(VirtualDevice** device);

// After File_ReadAllToHeap(path, maximum) gave nothing: 1 when it failed on a
// file that is there (a looping link, a folder, a regular file within maximum
// that could not be read whole), 0 for a missing (ENOENT), empty or oversized one.
int VirtualDevice_FileReadFailed(const char* path, size_t maximum);
// 0 loaded; 1 no file, or one that does not parse; -1 the file is there but could not be read.
int VirtualDevice_LoadFile(VirtualDevice* device);
int VirtualDevice_SaveFile(VirtualDevice* device, int level);  // 0; -1 level; -2 no description; -3 write failed
int VirtualDevice_Work(VirtualDevice* device, uint64_t now);   // 0

// The caller's reference to description passes. -1 no "name"; -2 point not made; 0.
int VirtualDevice_CreatePoint(VirtualDevice* device, json_t* description, VirtualPoint** out);
int VirtualDevice_DestroyPoint(VirtualDevice* device, VirtualPoint** point);  // 0; -1 NULL
// 0 found; 1 not found. A name with '>' is matched by its part before the first '>'.
int VirtualDevice_GetPoint(VirtualDevice* device, const char* name, VirtualPoint** out);
int VirtualDevice_ConnectPoints(VirtualDevice* device);  // the number of new connections
int VirtualDevice_ConnectPoint(VirtualDevice* device, const char* pointName, const char* address);     // -1 no point
int VirtualDevice_DisconnectPoint(VirtualDevice* device, const char* pointName, const char* address);  // -1 no point

int VirtualDevice_TransmitPoint(VirtualDevice* device, VirtualPoint* point, const char* address, const ComValue* value);
int VirtualDevice_ReceivePoint(VirtualDevice* device, const char* address, ComValue* out);
int VirtualDevice_PointUpdate(VirtualDevice* device, VirtualPoint* point, void* unused, const ComValue* value);

json_t* VirtualDevice_GetData(VirtualDevice* device);  // a new object for "get", or NULL
int VirtualDevice_SetData(VirtualDevice* device, const json_t* data);  // 0; -1 write failed
// 0; -1 no staging file; -2 unreadable (removed); -3 destroy failed; -4 create
// failed (old data restored); -5 file not written (rolled back).
int VirtualDevice_CommitData(VirtualDevice* device);
int VirtualDevice_Delete(VirtualDevice* device);  // removes the device file; 0; -1 (logged)

json_t* VirtualDevice_GetBindings(VirtualDevice* device);  // lent
int VirtualDevice_SetBindings(VirtualDevice* device, json_t* bindings);  // takes a reference; the save's result
const char* VirtualDevice_GetRightsString(const VirtualDevice* device);  // lent; NULL none
int VirtualDevice_SetRightsString(VirtualDevice* device, const char* rights);  // -1, -2, else the save's result
void VirtualDevice_StripRightsKey(json_t* object);

uint32_t VirtualDevice_GetHash(VirtualDevice* device);  // the points hash; 0 for NULL
void VirtualDevice_InvalidateHash(VirtualDevice* device);

// Paths in the data folder: virtual/<uuid>.<model id> and virtual/<uuid>.save.
void VirtualDevice_FilePath(const VirtualDevice* device, char* out, size_t size);
void VirtualDevice_StagingPath(const VirtualDevice* device, char* out, size_t size);
