// Growable NUL-terminated text over WAllocator memory. Lives in caller storage:
// wString_Initialize allocates the buffer, wString_Dispose frees it. A wString
// whose initialisation failed has a NULL buffer and may only be disposed.
// Results for no memory leave the text as it was.
#pragma once

#include <cstdint>
#include <cstdio>

struct wString {
  char* data;           // capacity + 1 bytes, NUL-terminated at length
  char* view;           // set to data whenever the buffer is allocated
  char* viewStart;      // likewise
  uint32_t capacity;    // bytes for text, not counting the NUL
  uint32_t step;        // growth step: the capacity given at initialisation (at least 1)
  uint32_t length;
  uint32_t viewLength;  // kept equal to length
  FILE* file;           // line-reading file, NULL when none is open
  int32_t encoding;     // 0 UTF-8, 1 ISO-8859-1
};

int wString_Initialize(wString* s, uint32_t capacity);  // 0, -1 no memory; a capacity of 0 counts as 1
int wString_ExtendBuffer(wString* s, uint32_t n);
int wString_Append(wString* s, const char* bytes, uint32_t n);  // n = 0: strlen(bytes)
int wString_Put(wString* s, const char* text);
int wString_Concat(wString* s, const wString* other);
void wString_Clear(wString* s);
int wString_Set(wString* s, const char* text);
int wString_SetBuffer(wString* s, const char* bytes, uint32_t n);
void wString_TrimStart(wString* s, uint32_t n);
void wString_TrimEnd(wString* s, uint32_t n);
int wString_SplitCount(const wString* s, const char* separator);
int wString_Split(const wString* s, const char* separator, wString** pieces);
int wString_ReplaceChar(wString* s, char from, char to, int which);
int wString_ReplaceAll(wString* s, const char* find, const char* replacement);  // replacements made; -1 no memory, -2 empty find
int wString_FindChar(const wString* s, char byte);
int wString_Compare(const wString* s, const char* text);
int wString_CaseCompare(const wString* s, const char* text);
int wString_Contains(const wString* s, const char* text);
int wString_StartsWith(const wString* s, const char* text);
int wString_EndsWith(const wString* s, const char* text);
int wString_sprintf(wString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int wString_AppendAsBase64(wString* s, const uint8_t* bytes, uint32_t n);
int wString_AppendBase64(wString* s, const char* base64, uint32_t n);  // n Base64 characters (0: nothing)
void wString_ToJSONSafe(wString* s);
void wString_RemoveJSONUnsafe(wString* s);
int wString_GetJSStringValue(const wString* s, const char* name, wString* out);
int wString_GetJSIntValue(const wString* s, const char* name, int* out);
int wString_Internal_SaveToFile(wString* s, const char* path, uint32_t limitSeconds, const char* mode);
int wString_SaveToFile(wString* s, const char* path, uint32_t limitSeconds);
int wString_AppendToFile(wString* s, const char* path, uint32_t limitSeconds);
int wString_SaveToFilename(wString* s, const char* folder, const char* name, uint32_t limitSeconds);
int wString_ReadFromFile(wString* s, const char* path, uint32_t limitSeconds);  // appends after any text held
int wString_ReadFromFilename(wString* s, const char* folder, const char* name, uint32_t limitSeconds);
int wString_OpenFile(wString* s, const char* path);
int wString_ReadLine(wString* s);
int wString_CloseFile(wString* s);
int Internal_wString_iso8859_1_to_utf8(char* text, uint32_t capacity);
int wString_ConvertEncoding(wString* s, int32_t target);
int wString_toLower(wString* s);
int wString_toUpper(wString* s);
void wString_Print(const wString* s);
void wString_Dispose(wString* s);
