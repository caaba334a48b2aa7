// Growable NUL-terminated text over WAllocator memory.
//
// The buffer always holds capacity + 1 bytes and a NUL at length. Growth keeps two
// spare bytes beyond a request and grows in multiples of the step, so repeated
// appends rarely reallocate. The view pointers and viewLength mirror data and
// length for readers that use the view.
#include "wString.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Folder.h"
#include "WAllocator.h"
#include "base64.h"
#include "portability.h"
#include "strcase.h"

// Calls that move no bytes before a file transfer counts as stalled.
#define WSTRING_FILE_STALL_LIMIT 12
#define WSTRING_FILE_DEFAULT_LIMIT 5

static void s_SetBuffer(wString* s, char* buffer) {
  s->data = buffer;
  s->view = buffer;
  s->viewStart = buffer;
}

static void s_SetLength(wString* s, uint32_t length) {
  s->length = length;
  s->viewLength = length;
  s->data[length] = 0;
}

// True when bytes point into the wString's own buffer (they move when it grows).
static bool s_IsOwn(const wString* s, const char* bytes) {
  return s->data && bytes >= s->data && bytes <= s->data + s->capacity;
}

int wString_Initialize(wString* s, uint32_t capacity) {
  // A step of 0 would never grow the buffer; 0 counts as 1.
  if (capacity == 0) capacity = 1;
  s->file = NULL;
  s->encoding = 0;
  s->length = 0;
  s->viewLength = 0;
  s->step = capacity;
  char* buffer = (char*)WAllocator_Calloc((size_t)capacity + 1);
  s_SetBuffer(s, buffer);
  if (!buffer) {
    s->capacity = 0;
    return -1;
  }
  s->capacity = capacity;
  return 0;
}

int wString_ExtendBuffer(wString* s, uint32_t n) {
  if (s->data && (uint64_t)s->capacity - s->length >= (uint64_t)n + 2) return 0;
  uint64_t step = s->step ? s->step : 1;
  uint64_t increment = n < step ? step : step * (n / step + 1);
  uint64_t capacity = (uint64_t)s->capacity + increment;
  if (capacity >= UINT32_MAX) return -1;
  char* buffer = (char*)WAllocator_Alloc((size_t)capacity + 1);
  if (!buffer) return -1;
  memset(buffer, 0, (size_t)capacity + 1);
  if (s->data) memcpy(buffer, s->data, s->length);
  WAllocator_Free(s->data);
  s_SetBuffer(s, buffer);
  s->capacity = (uint32_t)capacity;
  return 0;
}

int wString_Append(wString* s, const char* bytes, uint32_t n) {
  if (!bytes) return 0;
  if (n == 0) n = (uint32_t)strlen(bytes);
  if (n == 0) return 0;
  bool own = s_IsOwn(s, bytes);
  size_t offset = own ? (size_t)(bytes - s->data) : 0;
  if (wString_ExtendBuffer(s, n) != 0) return -1;
  if (own) bytes = s->data + offset;
  memmove(s->data + s->length, bytes, n);
  s_SetLength(s, s->length + n);
  return 0;
}

int wString_Put(wString* s, const char* text) {
  if (!text) return 0;
  return wString_Append(s, text, (uint32_t)strlen(text));
}

int wString_Concat(wString* s, const wString* other) {
  if (!other || !other->data || other->length == 0) return 0;
  return wString_Append(s, other->data, other->length);
}

void wString_Clear(wString* s) {
  if (!s->data) return;
  memset(s->data, 0, (size_t)s->capacity + 1);
  s->length = 0;
  s->viewLength = 0;
}

int wString_SetBuffer(wString* s, const char* bytes, uint32_t n) {
  if (!bytes) return 0;
  if (n == 0) n = (uint32_t)strlen(bytes);
  if (s_IsOwn(s, bytes)) {  // a part of the own text: move it to the front
    uint32_t offset = (uint32_t)(bytes - s->data);
    if (offset + n > s->length) n = offset < s->length ? s->length - offset : 0;
    memmove(s->data, bytes, n);
    memset(s->data + n, 0, (size_t)s->capacity + 1 - n);
    s->length = n;
    s->viewLength = n;
    return 0;
  }
  // Room is made before the text is cleared, so that no memory leaves it as it was.
  // The old text need not move into a grown buffer: it is replaced.
  uint32_t length = s->length;
  s->length = 0;
  int grown = wString_ExtendBuffer(s, n);
  s->length = length;
  if (grown != 0) return -1;
  wString_Clear(s);
  return wString_Append(s, bytes, n);
}

int wString_Set(wString* s, const char* text) {
  if (!text) return 0;
  return wString_SetBuffer(s, text, (uint32_t)strlen(text));
}

void wString_TrimStart(wString* s, uint32_t n) {
  if (!s->data) return;
  if (n > s->length) n = s->length;
  memmove(s->data, s->data + n, s->length - n);
  s_SetLength(s, s->length - n);
}

void wString_TrimEnd(wString* s, uint32_t n) {
  if (!s->data) return;
  if (n > s->length) n = s->length;
  s_SetLength(s, s->length - n);
}

int wString_SplitCount(const wString* s, const char* separator) {
  int count = 1;
  size_t sepLength = separator ? strlen(separator) : 0;
  if (!s->data || sepLength == 0 || sepLength > s->length) return count;
  for (uint32_t i = 0; i + sepLength <= s->length; i++)
    if (memcmp(s->data + i, separator, sepLength) == 0) count++;
  return count;
}

int wString_Split(const wString* s, const char* separator, wString** pieces) {
  *pieces = NULL;
  size_t sepLength = separator ? strlen(separator) : 0;
  const char* text = s->data ? s->data : "";
  uint32_t length = s->data ? s->length : 0;

  int count = 1;
  if (sepLength) {
    for (uint32_t i = 0; i + sepLength <= length;) {
      if (memcmp(text + i, separator, sepLength) == 0) {
        count++;
        i += (uint32_t)sepLength;
      } else {
        i++;
      }
    }
  }

  wString* array = (wString*)WAllocator_Calloc(sizeof(wString) * (size_t)count);
  if (!array) return -1;
  uint32_t start = 0;
  int piece = 0;
  for (uint32_t i = 0; piece < count;) {
    bool atEnd = i + sepLength > length || sepLength == 0;
    if (atEnd || memcmp(text + i, separator, sepLength) == 0) {
      uint32_t end = atEnd ? length : i;
      if (wString_Initialize(&array[piece], 64) != 0 ||
          (end > start && wString_Append(&array[piece], text + start, end - start) != 0)) {
        for (int k = 0; k <= piece; k++) wString_Dispose(&array[k]);
        WAllocator_Free(array);
        return -2;
      }
      piece++;
      if (atEnd) break;
      i += (uint32_t)sepLength;
      start = i;
    } else {
      i++;
    }
  }
  *pieces = array;
  return count;
}

int wString_ReplaceChar(wString* s, char from, char to, int which) {
  if (!s->data) return which == 0 ? 0 : -1;
  if (which == 0) {
    int replaced = 0;
    for (uint32_t i = 0; i < s->length; i++)
      if (s->data[i] == from) {
        s->data[i] = to;
        replaced++;
      }
    return replaced;
  }
  if (which > 0) {
    int seen = 0;
    for (uint32_t i = 0; i < s->length; i++)
      if (s->data[i] == from && ++seen == which) {
        s->data[i] = to;
        return (int)i;
      }
    return -1;
  }
  for (uint32_t i = s->length; i > 0; i--)
    if (s->data[i - 1] == from) {
      s->data[i - 1] = to;
      return (int)(i - 1);
    }
  return -1;
}

// Returns the number of replacements; -1 no memory, -2 an empty find text.
int wString_ReplaceAll(wString* s, const char* find, const char* replacement) {
  size_t findLength = find ? strlen(find) : 0;
  if (findLength == 0) return -2;
  if (!s->data) return 0;
  if (!replacement) replacement = "";
  size_t replacementLength = strlen(replacement);

  int occurrences = 0;
  for (uint32_t i = 0; i + findLength <= s->length;) {
    if (memcmp(s->data + i, find, findLength) == 0) {
      occurrences++;
      i += (uint32_t)findLength;
    } else {
      i++;
    }
  }
  if (occurrences == 0) return 0;

  size_t size = (size_t)occurrences * replacementLength + s->length + 1;
  char* result = (char*)WAllocator_Alloc(size);
  if (!result) return -1;
  size_t out = 0;
  for (uint32_t i = 0; i < s->length;) {
    if (i + findLength <= s->length && memcmp(s->data + i, find, findLength) == 0) {
      memcpy(result + out, replacement, replacementLength);
      out += replacementLength;
      i += (uint32_t)findLength;
    } else {
      result[out++] = s->data[i++];
    }
  }
  result[out] = 0;
  int status = 0;
  if (out == 0)
    wString_Clear(s);
  else
    status = wString_SetBuffer(s, result, (uint32_t)out);
  WAllocator_Free(result);
  return status != 0 ? -1 : occurrences;
}

int wString_FindChar(const wString* s, char byte) {
  if (!s->data) return -1;
  for (uint32_t i = 0; i < s->length; i++)
    if (s->data[i] == byte) return (int)i;
  return -1;
}

int wString_Compare(const wString* s, const char* text) {
  return strcmp(s->data ? s->data : "", text ? text : "");
}

int wString_CaseCompare(const wString* s, const char* text) {
  if (!text) return 0;
  const char* data = s->data ? s->data : "";
  size_t length = strlen(text);
  // data is NUL-terminated, so a shorter text differs at its NUL and the walk stops there.
  for (size_t i = 0; i < length; i++)
    if (toupper((unsigned char)data[i]) != toupper((unsigned char)text[i])) return (int)(i + 1);
  return 0;
}

int wString_Contains(const wString* s, const char* text) {
  if (!s->data || !text) return 0;
  return strstr(s->data, text) ? 1 : 0;
}

int wString_StartsWith(const wString* s, const char* text) {
  if (!s->data || !text) return 0;
  size_t length = strlen(text);
  return length <= s->length && memcmp(s->data, text, length) == 0 ? 1 : 0;
}

int wString_EndsWith(const wString* s, const char* text) {
  if (!s->data || !text) return 0;
  size_t length = strlen(text);
  return length <= s->length && memcmp(s->data + s->length - length, text, length) == 0 ? 1 : 0;
}

int wString_sprintf(wString* s, const char* format, ...) {
  if (!format) return -2;
  if (!s->data && wString_ExtendBuffer(s, 0) != 0) return -1;
  int64_t room = (int64_t)s->capacity - s->length - 1;
  if (room < 0) room = 0;

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int written = vsnprintf(room ? s->data + s->length : NULL, (size_t)room, format, args);
  va_end(args);
  if (written < 0) {
    va_end(again);
    s->data[s->length] = 0;
    return -2;
  }
  if ((int64_t)written >= room) {
    s->data[s->length] = 0;  // drop the truncated output
    if (wString_ExtendBuffer(s, (uint32_t)written) != 0) {
      va_end(again);
      return -1;
    }
    written = vsnprintf(s->data + s->length, (size_t)s->capacity + 1 - s->length, format, again);
    if (written < 0) {
      va_end(again);
      s->data[s->length] = 0;
      return -2;
    }
  }
  va_end(again);
  s_SetLength(s, s->length + (uint32_t)written);
  return 0;
}

int wString_AppendAsBase64(wString* s, const uint8_t* bytes, uint32_t n) {
  if (!bytes || n == 0) return 0;
  int textLength = base64_length((int)n);
  if (textLength < 0 || wString_ExtendBuffer(s, (uint32_t)textLength) != 0) return -1;
  int written = base64_encode_s(bytes, (int)n, s->data + s->length, (int)(s->capacity + 1 - s->length));
  if (written < 0) {
    s->data[s->length] = 0;
    return -1;
  }
  s_SetLength(s, s->length + (uint32_t)written);
  return 0;
}

// n counts the Base64 characters to decode; 0 decodes nothing.
int wString_AppendBase64(wString* s, const char* base64, uint32_t n) {
  if (!base64 || n == 0) return 0;
  uint32_t most = (n / 4 + 1) * 3;
  if (wString_ExtendBuffer(s, most) != 0) return -1;
  int written = base64_decode_s(base64, (int)n, (uint8_t*)s->data + s->length, (int)(s->capacity - s->length));
  if (written < 0) {
    memset(s->data + s->length, 0, (size_t)s->capacity + 1 - s->length);
    return written;
  }
  s_SetLength(s, s->length + (uint32_t)written);
  return 0;
}

void wString_ToJSONSafe(wString* s) {
  if (!s->data || s->length == 0) return;
  char* copy = (char*)WAllocator_Alloc((size_t)s->length * 4 + 1);
  if (!copy) return;
  size_t out = 0;
  for (uint32_t i = 0; i < s->length; i++) {
    char c = s->data[i];
    char escape = 0;
    switch (c) {
      case '\b': escape = 'b'; break;
      case '\t': escape = 't'; break;
      case '\n': escape = 'n'; break;
      case '\f': escape = 'f'; break;
      case '\r': escape = 'r'; break;
      case '"':
      case '/':
      case '\\': escape = c; break;
      default: break;
    }
    if (escape) {
      copy[out++] = '\\';
      copy[out++] = escape;
    } else {
      copy[out++] = c;
    }
  }
  copy[out] = 0;
  wString_SetBuffer(s, copy, (uint32_t)out);
  WAllocator_Free(copy);
}

static bool s_IsJSONSafe(unsigned char c) {
  if (c >= 0x20 && c <= 0x7E) return c != '"' && c != '\\' && c != '^' && c != '`';
  // The bytes of the UTF-8 forms of ° Ä Å Ö ä å ö.
  switch (c) {
    case 0xC2: case 0xB0: case 0xC3: case 0x84: case 0x85:
    case 0x96: case 0xA4: case 0xA5: case 0xB6:
      return true;
    default:
      return false;
  }
}

void wString_RemoveJSONUnsafe(wString* s) {
  if (!s->data) return;
  uint32_t out = 0;
  for (uint32_t i = 0; i < s->length; i++)
    if (s_IsJSONSafe((unsigned char)s->data[i])) s->data[out++] = s->data[i];
  memset(s->data + out, 0, s->length - out);
  s_SetLength(s, out);
}

// Finds "<lead>var <name> = " (plus '"' for the string form) after one of the
// leads ' ', '\t', '\n'. The scan, including the search for the value's end,
// stays more than name length + 11 bytes before the end of the text.
static int s_FindJSValue(const wString* s, const char* name, bool stringForm, uint32_t* start, uint32_t* end) {
  if (!s->data || !name) return 1;
  size_t nameLength = strlen(name);
  int64_t bound = (int64_t)s->length - (int64_t)nameLength - 11;
  const char* tail = stringForm ? " = \"" : " = ";
  size_t tailLength = strlen(tail);
  for (int64_t i = 0; i < bound; i++) {
    const char* p = s->data + i;
    if (*p != ' ' && *p != '\t' && *p != '\n') continue;
    if (memcmp(p + 1, "var ", 4) != 0 || memcmp(p + 5, name, nameLength) != 0 ||
        memcmp(p + 5 + nameLength, tail, tailLength) != 0)
      continue;
    int64_t value = i + 5 + (int64_t)nameLength + (int64_t)tailLength;
    for (int64_t j = value; j < bound; j++) {
      bool isEnd = stringForm ? (s->data[j] == '"' && s->data[j + 1] == ';') : s->data[j] == ';';
      if (isEnd) {
        *start = (uint32_t)value;
        *end = (uint32_t)j;
        return 0;
      }
    }
    return 1;
  }
  return 1;
}

int wString_GetJSStringValue(const wString* s, const char* name, wString* out) {
  uint32_t start = 0, end = 0;
  if (s_FindJSValue(s, name, true, &start, &end) != 0) return 1;
  wString_Clear(out);
  if (end > start && wString_Append(out, s->data + start, end - start) != 0) return -1;
  return 0;
}

int wString_GetJSIntValue(const wString* s, const char* name, int* out) {
  uint32_t start = 0, end = 0;
  if (s_FindJSValue(s, name, false, &start, &end) != 0) return 1;
  char digits[32];
  uint32_t length = end - start < sizeof(digits) - 1 ? end - start : (uint32_t)sizeof(digits) - 1;
  memcpy(digits, s->data + start, length);
  digits[length] = 0;
  *out = atoi(digits);
  return 0;
}

static uint32_t s_Limit(uint32_t limitSeconds) {
  return limitSeconds ? limitSeconds : WSTRING_FILE_DEFAULT_LIMIT;
}

static bool s_LimitReached(uint32_t started, uint32_t limit) { return SystemMonotonic() - started >= limit; }

// Builds "<folder>/<name>" in out; false when it does not fit.
static bool s_JoinPath(char* out, size_t size, const char* folder, const char* name) {
  if (!folder || !name) return false;
  int length = snprintf(out, size, "%s/%s", folder, name);
  return length >= 0 && (size_t)length < size;
}

// A failed flush or close means the text did not reach the file: reported as stalled writes (-3).
int wString_Internal_SaveToFile(wString* s, const char* path, uint32_t limitSeconds, const char* mode) {
  if (!path) return -2;
  uint32_t limit = s_Limit(limitSeconds);
  FILE* file = fopen(Folder_GetFullPath(path), mode);
  if (!file) return -2;
  uint32_t started = SystemMonotonic();
  int result = 0;
  uint32_t done = 0;
  int stalls = 0;
  uint32_t length = s->data ? s->length : 0;
  while (done < length) {
    if (s_LimitReached(started, limit)) {
      result = -4;
      break;
    }
    size_t written = fwrite(s->data + done, 1, length - done, file);
    if (written == 0 && ++stalls >= WSTRING_FILE_STALL_LIMIT) {
      result = -3;
      break;
    }
    done += (uint32_t)written;
  }
  if (fflush(file) != 0 && result == 0) result = -3;
  if (fclose(file) != 0 && result == 0) result = -3;
  return result;
}

int wString_SaveToFile(wString* s, const char* path, uint32_t limitSeconds) {
  return wString_Internal_SaveToFile(s, path, limitSeconds, "w+b");
}

int wString_AppendToFile(wString* s, const char* path, uint32_t limitSeconds) {
  return wString_Internal_SaveToFile(s, path, limitSeconds, "a+b");
}

// A path that does not fit the path buffer is refused as an open failure (-2).
int wString_SaveToFilename(wString* s, const char* folder, const char* name, uint32_t limitSeconds) {
  char path[FOLDER_BUFFER_SIZE];
  if (!s_JoinPath(path, sizeof(path), folder, name)) return -2;
  return wString_SaveToFile(s, path, limitSeconds);
}

// The file's bytes are appended after any text the wString already holds.
int wString_ReadFromFile(wString* s, const char* path, uint32_t limitSeconds) {
  if (!path) return -1;
  uint32_t limit = s_Limit(limitSeconds);
  FILE* file = fopen(Folder_GetFullPath(path), "r+b");
  if (!file) return -1;
  uint32_t started = SystemMonotonic();
  int result = 0;
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0 || (uint64_t)size >= UINT32_MAX) {  // (long)UINT32_MAX is -1 where long has 32 bits
    result = -3;
  } else if (size == 0 || wString_ExtendBuffer(s, (uint32_t)(size - 1)) != 0) {
    result = -2;
  } else {
    rewind(file);
    uint32_t wanted = (uint32_t)size;
    uint32_t done = 0;
    int emptyReads = 0;
    while (done < wanted) {
      if (s_LimitReached(started, limit)) {
        result = -4;
        break;
      }
      size_t got = fread(s->data + s->length + done, 1, wanted - done, file);
      if (got == 0) {
        if (++emptyReads >= WSTRING_FILE_STALL_LIMIT) {
          result = -3;
          break;
        }
        clearerr(file);
        continue;
      }
      emptyReads = 0;
      done += (uint32_t)got;
    }
    if (result == 0)
      s_SetLength(s, s->length + done);
    else
      memset(s->data + s->length, 0, (size_t)s->capacity + 1 - s->length);
  }
  fflush(file);
  fclose(file);
  return result;
}

int wString_ReadFromFilename(wString* s, const char* folder, const char* name, uint32_t limitSeconds) {
  char path[FOLDER_BUFFER_SIZE];
  if (!s_JoinPath(path, sizeof(path), folder, name)) return -1;
  return wString_ReadFromFile(s, path, limitSeconds);
}

int wString_OpenFile(wString* s, const char* path) {
  if (s->file) return 1;
  if (!path) return -1;
  s->file = fopen(Folder_GetFullPath(path), "r+b");
  return s->file ? 0 : -1;
}

int wString_ReadLine(wString* s) {
  if (!s->file) return -2;
  int count = 0;
  for (;;) {
    int c = fgetc(s->file);
    if (c == EOF) return ferror(s->file) ? -2 : -1;
    if (c == '\r' || c == '\n') {
      // CR LF and LF CR end one line; any other byte begins the next line.
      int next = fgetc(s->file);
      int partner = c == '\r' ? '\n' : '\r';
      if (next != EOF && next != partner) ungetc(next, s->file);
      return count;
    }
    char byte = (char)c;
    if (wString_Append(s, &byte, 1) != 0) return -2;
    count++;
  }
}

int wString_CloseFile(wString* s) {
  if (!s->file) return 1;
  fclose(s->file);
  s->file = NULL;
  return 0;
}

int Internal_wString_iso8859_1_to_utf8(char* text, uint32_t capacity) {
  if (!text) return 0;
  size_t length = strlen(text);
  size_t high = 0;
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)text[i] >= 0x80) high++;
  size_t needed = length + high + 1;
  if (needed > capacity) return (int)needed;
  // Backwards, so every source byte is read before its place is overwritten.
  size_t out = length + high;
  text[out] = 0;
  for (size_t i = length; i > 0; i--) {
    unsigned char c = (unsigned char)text[i - 1];
    if (c >= 0x80) {
      text[--out] = (char)(0x80 | (c & 0x3F));
      text[--out] = (char)(0xC0 | (c >> 6));
    } else {
      text[--out] = (char)c;
    }
  }
  return 0;
}

int wString_ConvertEncoding(wString* s, int32_t target) {
  if (s->encoding != 1 || target != 0 || !s->data) return 1;
  int needed = Internal_wString_iso8859_1_to_utf8(s->data, s->capacity + 1);
  if (needed > 0) {
    uint32_t length = (uint32_t)strlen(s->data);
    uint32_t saved = s->length;
    s->length = length;  // only the text up to its NUL is converted and kept
    if (wString_ExtendBuffer(s, (uint32_t)needed - 1 - length) != 0) {
      s->length = saved;
      return -1;
    }
    Internal_wString_iso8859_1_to_utf8(s->data, s->capacity + 1);
  }
  s->encoding = 0;
  uint32_t length = (uint32_t)strlen(s->data);
  s->length = length;
  s->viewLength = length;
  return 0;
}

int wString_toLower(wString* s) { return s->data ? toLowerCase(s->data) : 0; }

int wString_toUpper(wString* s) { return s->data ? toUpperCase(s->data) : 0; }

void wString_Print(const wString* s) { (void)s; }

void wString_Dispose(wString* s) {
  if (s->file) wString_CloseFile(s);
  WAllocator_Free(s->data);
  s_SetBuffer(s, NULL);
  s->capacity = 0;
  s->length = 0;
  s->viewLength = 0;
}
