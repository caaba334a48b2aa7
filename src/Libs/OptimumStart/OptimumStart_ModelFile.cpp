// The model file "POSM" (little-endian): a 56-byte header with the learning
// counters, the filter's "PEKF" blob, an optional extension block of the owner
// and a CRC-32 of everything before it. Written atomically through its ".tmp"
// sibling, at most hourly while dirty and at disposal; read once at start, where
// any mismatch discards it and the model cold-starts. A file that could not be
// read (an I/O error, no memory) is not a damaged one: the model runs on its
// defaults and nothing is saved over the file until the next start.
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "File.h"
#include "Folder.h"
#include "Memory.h"
#include "OLog/OLog.h"
#include "OptimumStart/OptimumStart_Model.h"
#include "WAllocator.h"
#include "crc.h"

static const char* const s_Tag = "OptimumStart";

#define S_HEADER 56
#define S_MAX_FILE 4096
#define S_MAX_BODY 4092  // 56 + F + E, before the CRC

static void OptimumStart_Model_Put32(uint8_t* p, uint32_t v) { Memory_UInt32ToBufferLE(&v, p); }

static uint32_t OptimumStart_Model_Get32(const uint8_t* p) {
  uint32_t v;
  Memory_ParseUInt32LE(p, &v);
  return v;
}

static void s_Put64(uint8_t* p, uint64_t v) { Memory_UInt64ToBufferLE(&v, p); }

static uint64_t s_Get64(const uint8_t* p) {
  uint64_t v;
  Memory_ParseUInt64LE(p, &v);
  return v;
}

static void s_PutDouble(uint8_t* p, double d) { Memory_Double64ToBufferLE(&d, p); }

static double s_GetDouble(const uint8_t* p) {
  double d;
  Memory_ParseDouble64LE(p, &d);
  return d;
}

int OptimumStart_Model_PathForBlock(char* buffer, int size, const char* blockId) {
  if (!buffer || !blockId || size <= 0 || !blockId[0]) return -1;
  for (const char* c = blockId; *c; c++) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                    *c == '-' || *c == '_';
    if (!ok) return -1;
  }
  int length = std::snprintf(buffer, (size_t)size, "POS/%s.pos", blockId);
  if (length <= 0 || length >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return 0;
}

static void s_TmpName(const OptimumStart_Model* model, char* out, size_t size) {
  std::snprintf(out, size, "%s.tmp", model->path);
}

static int s_Discard(OptimumStart_Model* model, const char* reason) {
  OLOG_WRN(s_Tag, "%s: discarded (%s), cold start from installer parameters", model->path, reason);
  OptimumStart_Model_ColdStart(model);
  return 0;
}

// The whole file: 0 with *out (freed by the caller); 1 larger than any model
// file; -1 it could not be read; -2 no memory.
static int s_ReadFile(const char* path, uint8_t** out, size_t* size) {
  *out = nullptr;
  *size = 0;
  FILE* file = nullptr;
  if (File_Open(&file, path, "rb") != 0) return -1;
  struct stat st;
  long length = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) ? File_GetSize(file) : -1;
  int rc = 0;
  if (length < 0) {
    rc = -1;
  } else if (length > S_MAX_FILE) {
    rc = 1;
  } else {
    uint8_t* b = static_cast<uint8_t*>(wAlloc((size_t)length + 1));
    if (!b) {
      rc = -2;
    } else if (File_ReadAll(file, b, (size_t)length) != (int)length) {
      wFree(b);
      rc = -1;
    } else {
      *out = b;
      *size = (size_t)length;
    }
  }
  File_Close(file);
  return rc;
}

int OptimumStart_Model_Load(OptimumStart_Model* model) {
  if (!model->path[0]) return 0;
  char tmp[160];
  s_TmpName(model, tmp, sizeof tmp);
  if (File_RecoverTmp(model->path) != 1 && File_Exist(model->path) && File_Exist(tmp)) {
    OLOG_WRN(s_Tag, "%s: removing the leftover scratch file of an interrupted save", tmp);
    File_Remove(tmp);
  }
  // Only a missing file (ENOENT) is no file: a looping link or an unreadable
  // entry is read below and fails as a read error, which keeps it.
  if (File_Missing(model->path)) return 0;

  size_t size = 0;
  uint8_t* b = nullptr;
  int read = s_ReadFile(model->path, &b, &size);
  if (read < 0) {
    OLOG_ERR(s_Tag, "%s: could not be read (%s); running on the defaults, the file is kept and not saved over",
             model->path, read == -2 ? "no memory" : "read error");
    model->keepFile = 1;
    return 0;
  }
  const char* reason = nullptr;
  uint32_t e = 0, f = 0;
  if (read == 1) {
    reason = "too large";
  } else if (size < 60 || std::memcmp(b, "POSM", 4) != 0) {
    reason = "not a model file";
  } else if (crc32(0, b, size - 4) != OptimumStart_Model_Get32(b + size - 4)) {
    reason = "bad checksum";
  } else if ((b[4] | b[5] << 8) != 2) {
    reason = "file version";
  } else if ((b[6] | b[7] << 8) != 2) {
    reason = "model version";
  } else if (b[8] != model->termMask) {
    reason = "term mask";
  } else if (b[9] != (uint8_t)model->installer.buildingType) {
    reason = "building type";
  } else {
    e = OptimumStart_Model_Get32(b + 36);
    f = OptimumStart_Model_Get32(b + 40);
    // In 64 bits: a stored E + F must not wrap past a short file.
    if ((uint64_t)60 + f + e != size) reason = "size";
    else if (Predict_EKF_Deserialize(&model->ekf, b + S_HEADER, f) != (int32_t)f) reason = "filter state";
    else if (!Predict_EKF_InBounds(&model->ekf)) reason = "state outside the bounds";
  }
  if (reason) {
    wFree(b);
    return s_Discard(model, reason);
  }
  const double learned = s_GetDouble(b + 12);
  model->learnedSeconds = std::isfinite(learned) && learned > 0 ? learned : 0;
  model->updates = OptimumStart_Model_Get32(b + 20);
  model->outliers = OptimumStart_Model_Get32(b + 24);
  model->fullHeatRuns = OptimumStart_Model_Get32(b + 28);
  model->gaps = OptimumStart_Model_Get32(b + 32);
  model->fileWallSeconds = s_Get64(b + 44);
  model->loaded = 1;
  if (e > 0 && model->extension.read &&
      model->extension.read(model->extension.context, b + S_HEADER + f, e) != 0)
    OLOG_WRN(s_Tag, "%s: planner data discarded, model kept", model->path);
  wFree(b);
  return 1;
}

static int s_CreateFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return 0;
  char folder[128];
  size_t n = (size_t)(slash - path);
  std::memcpy(folder, path, n);
  folder[n] = '\0';
  return Folder_Exists(folder) ? 0 : Folder_CreateRecursive(folder);
}

int OptimumStart_Model_Save(OptimumStart_Model* model) {
  if (!model) return -1;
  if (!model->path[0]) return 0;
  if (model->keepFile) return -5;
  if (!Predict_EKF_InBounds(&model->ekf)) {
    OLOG_WRN(s_Tag, "%s: state outside the bounds, not saved", model->path);
    return -4;
  }
  const uint32_t f = (uint32_t)Predict_EKF_SerializedSize(&model->ekf);
  uint32_t e = 0;
  const OptimumStart_ModelExtension* x = &model->extension;
  if (x->size && x->write) {
    int32_t want = x->size(x->context);
    // Compared against what is left, so a huge size cannot wrap the sum.
    if (want >= 0 && (uint32_t)want <= S_MAX_BODY - S_HEADER - f) e = (uint32_t)want;
  }
  uint32_t total = 60 + f + e;
  uint8_t* b = static_cast<uint8_t*>(wAlloc(total));
  if (!b) return -2;
  std::memset(b, 0, total);
  std::memcpy(b, "POSM", 4);
  b[4] = 2;  // file version
  b[6] = 2;  // model version
  b[8] = model->termMask;
  b[9] = (uint8_t)model->installer.buildingType;
  s_PutDouble(b + 12, model->learnedSeconds);
  OptimumStart_Model_Put32(b + 20, model->updates);
  OptimumStart_Model_Put32(b + 24, model->outliers);
  OptimumStart_Model_Put32(b + 28, model->fullHeatRuns);
  OptimumStart_Model_Put32(b + 32, model->gaps);
  OptimumStart_Model_Put32(b + 40, f);
  s_Put64(b + 44, model->wallSeconds);
  Predict_EKF_Serialize(&model->ekf, b + S_HEADER, f);
  if (e > 0 && x->write(x->context, b + S_HEADER + f, e) != 0) {
    e = 0;
    total = 60 + f;
  }
  OptimumStart_Model_Put32(b + 36, e);
  OptimumStart_Model_Put32(b + total - 4, crc32(0, b, total - 4));

  int rc = s_CreateFolderOf(model->path);
  if (rc == 0) rc = File_WriteAtomicTmp(model->path, b, (long)total);
  wFree(b);
  if (rc != 0) {
    OLOG_ERR(s_Tag, "%s: save failed (%i)", model->path, rc);
    return -3;
  }
  model->dirty = 0;
  return 0;
}

void OptimumStart_Model_SaveIfDue(OptimumStart_Model* model, uint64_t now) {
  if (!model || !model->path[0] || !model->dirty) return;
  if (now < model->lastSaveMs || now - model->lastSaveMs < 3600000ULL) return;
  model->lastSaveMs = now;
  OptimumStart_Model_Save(model);
}

void OptimumStart_Model_Dispose(OptimumStart_Model* model) {
  if (model && model->dirty) OptimumStart_Model_Save(model);
}

int OptimumStart_Model_Reset(OptimumStart_Model* model) {
  if (!model) return -1;
  if (model->path[0]) {
    char tmp[160];
    s_TmpName(model, tmp, sizeof tmp);
    if (File_Exist(model->path)) File_Remove(model->path);
    if (File_Exist(tmp)) File_Remove(tmp);
  }
  model->keepFile = 0;  // the owner asked for a new model
  model->ekf.context = model;
  OptimumStart_Model_ColdStart(model);
  return 0;
}
