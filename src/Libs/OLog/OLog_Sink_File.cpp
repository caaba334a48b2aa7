// The log file sink. It runs inside log calls, so after initialisation it calls
// only the C library, on path buffers of its own: a shared buffer such as
// g_FolderBuffer may be in use by the code that is logging.
#include "OLog/OLog_Sink_File.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Folder.h"
#include "portability.h"

#define FILE_PATH_SIZE 1024

static void s_WriteSlot(OLogSink* sink, const OLogRecord* record);
static void s_FlushSlot(OLogSink* sink);

static OLogSink s_Sink = {"file", 0, s_WriteSlot, s_FlushSlot, NULL};
static char s_CurrentPath[FILE_PATH_SIZE];
static char s_PreviousPath[FILE_PATH_SIZE];
static uint8_t s_PathsResolved;
static FILE* s_File;
static uint32_t s_Size;  // as counted by the sink; taken from the file when it opens
static char s_Buffer[OLOG_FILE_BUFFER_SIZE];
static uint32_t s_BufferUsed;
static uint64_t s_PendingSince;  // monotonic ms of the oldest buffered line; 0 while empty
static uint32_t s_Dropped;
static uint32_t s_DroppedReported;
static char s_Line[OLOG_LINE_BUFFER_SIZE];
static uint8_t s_InWrite;

static void s_CopyPath(char* target, const char* source) {
  size_t length = strnlen(source, FILE_PATH_SIZE - 1);
  memcpy(target, source, length);
  target[length] = 0;
}

static void s_ResolvePaths(void) {
  if (s_PathsResolved) return;
  s_CopyPath(s_CurrentPath, Folder_GetFullPath("O_cur.log"));
  s_CopyPath(s_PreviousPath, Folder_GetFullPath("O_prev.log"));
  s_PathsResolved = 1;
}

static void s_Close(void) {
  if (s_File == NULL) return;
  fclose(s_File);
  s_File = NULL;
}

static void s_Rotate(void) {
  s_Close();
  if (rename(s_CurrentPath, s_PreviousPath) != 0) {
    remove(s_PreviousPath);
    if (rename(s_CurrentPath, s_PreviousPath) != 0) {
      // Below the hard limit the next flush tries again; beyond it the file is
      // emptied so that it cannot grow without bound.
      if (s_Size < OLOG_FILE_TRUNCATE_SIZE) return;
      FILE* file = fopen(s_CurrentPath, "w");
      if (file == NULL) return;
      fclose(file);
      s_Dropped += s_Size;
    }
  }
  s_Size = 0;
}

static int s_Open(void) {
  s_File = fopen(s_CurrentPath, "a");
  if (s_File == NULL) return -1;
  long end = fseek(s_File, 0, SEEK_END) == 0 ? ftell(s_File) : -1;
  s_Size = end > 0 ? (uint32_t)end : 0;
  return 0;
}

static void s_Flush(void) {
  if (s_BufferUsed == 0) return;
  // Paths are resolved by OLog_Sink_File_Initialize, the only way to fill the buffer.
  if (!s_PathsResolved) return;
  if (s_File == NULL) {
    if (s_Open() != 0) return;
    if (s_Size >= OLOG_FILE_ROTATE_SIZE) {
      s_Rotate();
      if (s_Open() != 0) return;
    }
  }

  // The loss counts as reported only once its marker is in the file: after a
  // failed flush the next marker reports this loss as well.
  char marker[96];
  uint32_t markerLength = 0;
  uint32_t reporting = s_Dropped;
  if (reporting > s_DroppedReported) {
    int printed = snprintf(marker, sizeof marker, "--- OLog: ~%u bytes of buffered log lines lost here ---\n",
                           (unsigned)(reporting - s_DroppedReported));
    markerLength = printed > 0 ? (uint32_t)printed : 0;
  }

  int ok = markerLength == 0 || fwrite(marker, 1, markerLength, s_File) == markerLength;
  ok = ok && fwrite(s_Buffer, 1, s_BufferUsed, s_File) == s_BufferUsed;
  ok = (fflush(s_File) == 0) && ok;
  if (ok) {
    s_Size += markerLength + s_BufferUsed;
    s_DroppedReported = reporting;
  } else {
    s_Dropped += s_BufferUsed;
    s_Close();
  }
  s_BufferUsed = 0;
  s_PendingSince = 0;
  if (ok && s_Size >= OLOG_FILE_ROTATE_SIZE) s_Rotate();
}

static void s_WriteSlot(OLogSink*, const OLogRecord* record) {
  // A log call made while the sink writes is not written to the file.
  if (s_InWrite) return;
  s_InWrite = 1;

  const char* text;
  uint32_t length;
  if (record->tag == NULL && record->text != NULL) {
    text = record->text;
    length = record->length != 0 ? record->length : (uint32_t)strlen(record->text);
  } else {
    text = s_Line;
    length = (uint32_t)OLog_FormatLine(record, s_Line, sizeof s_Line);
  }
  if (length == 0) {
    s_InWrite = 0;
    return;
  }
  if (length > OLOG_FILE_BUFFER_SIZE - 1) length = OLOG_FILE_BUFFER_SIZE - 1;

  if (s_BufferUsed + length + 1 > OLOG_FILE_BUFFER_SIZE) {
    s_Flush();
    if (s_BufferUsed + length + 1 > OLOG_FILE_BUFFER_SIZE) {
      // The file cannot be opened: give up what waited longest.
      s_Dropped += s_BufferUsed;
      s_BufferUsed = 0;
      s_PendingSince = 0;
    }
  }
  memcpy(s_Buffer + s_BufferUsed, text, length);
  s_BufferUsed += length;
  if (text[length - 1] != '\n') s_Buffer[s_BufferUsed++] = '\n';

  if (s_PendingSince == 0 && s_BufferUsed > 0)
    s_PendingSince = record->monotonicMs != 0 ? record->monotonicMs : SystemMonotonicMS(NULL);

  if (record->level >= OLOG_LEVEL_ERR && record->level <= OLOG_LEVEL_FTL) {
    s_Flush();
    if (s_File != NULL && fsync(fileno(s_File)) != 0) s_Close();
  } else if (record->monotonicMs != 0 && record->monotonicMs >= s_PendingSince &&
             record->monotonicMs - s_PendingSince >= OLOG_FILE_FLUSH_DELAY_MS) {
    s_Flush();
  }
  s_InWrite = 0;
}

static void s_FlushSlot(OLogSink*) { s_Flush(); }

void OLog_Sink_File_Initialize(int minimumLevel) {
  s_Close();
  s_Size = 0;
  s_Sink.minimumLevel = minimumLevel;
  s_BufferUsed = 0;
  s_PendingSince = 0;
  s_Dropped = 0;
  s_DroppedReported = 0;
  s_InWrite = 0;
  s_ResolvePaths();
  OLog_AddSink(&s_Sink);
}

void OLog_Sink_File_Work(uint64_t now) {
  if (s_BufferUsed == 0 || s_PendingSince >= now || now - s_PendingSince < OLOG_FILE_FLUSH_DELAY_MS) return;
  s_Flush();
  if (s_BufferUsed > 0) s_PendingSince = now;
}

uint32_t OLog_Sink_File_DroppedCount(void) { return s_Dropped; }
