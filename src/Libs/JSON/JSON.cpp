#include "JSON/JSON.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Numeric.h"
#include "OLog/OLog.h"
#include "StringBuffer.h"
#include "WAllocator.h"

static const char* const TAG = "JSON";

void JSON_InitializeAllocator(void) { json_set_alloc_funcs(wAlloc, wFree); }

json_t* JSON_getObject(const json_t* object, const char* path) {
  if (!object || !path) return nullptr;
  const json_t* current = object;
  const char* rest = path;
  for (;;) {
    json_t* whole = json_object_get(current, rest);
    if (whole) return whole;
    if (*rest == '/') rest++;
    const char* slash = strchr(rest, '/');
    if (!slash) return json_object_get(current, rest);
    size_t length = (size_t)(slash - rest);
    if (length == 0 || length >= STRING_BUFFER_SIZE) return nullptr;
    memcpy(g_StringBuffer, rest, length);
    g_StringBuffer[length] = 0;
    current = json_object_get(current, g_StringBuffer);
    if (!current) return nullptr;
    rest = slash + 1;
  }
}

static void s_SetError(int* error, int value) {
  if (error) *error = value;
}

// Looks the path up and reports missing (-1); the caller reports a wrong type.
static json_t* s_Find(const json_t* object, const char* path, int* error) {
  json_t* value = JSON_getObject(object, path);
  s_SetError(error, value ? 0 : -1);
  return value;
}


const char* JSON_getString(const json_t* object, const char* path, const char* def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_string(value)) return json_string_value(value);
  s_SetError(error, -2);
  return def;
}

int32_t JSON_getInt(const json_t* object, const char* path, int32_t def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_integer(value)) return (int32_t)(uint32_t)(uint64_t)json_integer_value(value);
  if (json_is_real(value)) return (int32_t)(uint32_t)(uint64_t)Numeric_DoubleToInt64(json_real_value(value));
  if (json_is_string(value)) return (int32_t)strtol(json_string_value(value), nullptr, 10);
  s_SetError(error, -2);
  return def;
}

uint8_t JSON_getUInt8(const json_t* object, const char* path, uint8_t def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_integer(value)) return (uint8_t)(uint64_t)json_integer_value(value);
  s_SetError(error, -2);
  return def;
}

uint32_t JSON_getUInt32(const json_t* object, const char* path, uint32_t def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_integer(value)) return (uint32_t)(uint64_t)json_integer_value(value);
  s_SetError(error, -2);
  return def;
}

uint64_t JSON_getUInt64(const json_t* object, const char* path, uint64_t def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_integer(value)) return (uint64_t)json_integer_value(value);
  s_SetError(error, -2);
  return def;
}

double JSON_getDouble(const json_t* object, const char* path, double def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_real(value)) return json_real_value(value);
  if (json_is_integer(value)) return (double)json_integer_value(value);
  if (json_is_string(value)) return atof(json_string_value(value));
  s_SetError(error, -2);
  return def;
}

int JSON_getBool(const json_t* object, const char* path, int def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_boolean(value)) return json_is_true(value) ? 1 : 0;
  s_SetError(error, -2);
  return def;
}

json_t* JSON_getArray(const json_t* object, const char* path, json_t* def, int* error) {
  json_t* value = s_Find(object, path, error);
  if (!value) return def;
  if (json_is_array(value)) return value;
  s_SetError(error, -2);
  return def;
}

const char* jansson_loadString(const json_t* object, const char* path, const char* def) {
  return JSON_getString(object, path, def, nullptr);
}
int32_t jansson_loadInt(const json_t* object, const char* path, int32_t def) {
  return JSON_getInt(object, path, def, nullptr);
}
uint32_t jansson_loadUInt(const json_t* object, const char* path, uint32_t def) {
  return (uint32_t)JSON_getInt(object, path, (int32_t)def, nullptr);
}
int jansson_loadBool(const json_t* object, const char* path, int def) {
  return JSON_getBool(object, path, def, nullptr);
}
json_t* jansson_loadArray(const json_t* object, const char* path, json_t* def) {
  return JSON_getArray(object, path, def, nullptr);
}
json_t* jansson_loadObject(const json_t* object, const char* path, json_t* def) {
  json_t* value = JSON_getObject(object, path);
  return value ? value : def;
}
float jansson_loadFloat(const json_t* object, const char* path, float def) {
  return (float)JSON_getDouble(object, path, (double)def, nullptr);
}

int JSON_update(json_t* source, json_t* destination) {
  if (!json_is_object(source) || !json_is_object(destination)) return -1;
  const char* key;
  json_t* value;
  json_object_foreach(source, key, value) {
    if (!value) break;
    json_t* existing = json_object_get(destination, key);
    if (json_is_object(value) && json_is_object(existing))
      JSON_update(value, existing);
    else
      json_object_set(destination, key, value);
  }
  return 0;
}

int jansson_update(json_t* source, json_t* destination) { return JSON_update(source, destination); }

json_t* jansson_getPath(const json_t* value, const char* path) {
  if (!value || !path) return nullptr;
  json_t* current = const_cast<json_t*>(value);
  const char* segment = path;
  if (!*segment) return current;
  for (;;) {
    const char* dot = strchr(segment, '.');
    size_t length = dot ? (size_t)(dot - segment) : strlen(segment);
    if (json_is_object(current)) {
      current = json_object_getn(current, segment, length);
    } else if (json_is_array(current)) {
      // 19 digits fit in 64 bits; a 32-bit size_t would wrap "4294967297" to 1.
      if (length == 0 || length > 19) return nullptr;
      uint64_t index = 0;
      for (size_t i = 0; i < length; i++) {
        if (segment[i] < '0' || segment[i] > '9') return nullptr;
        index = index * 10 + (uint64_t)(segment[i] - '0');
      }
      if (index >= (uint64_t)json_array_size(current)) return nullptr;
      current = json_array_get(current, (size_t)index);
    } else {
      return nullptr;
    }
    if (!current) return nullptr;
    if (!dot) return current;
    segment = dot + 1;
  }
}

// Syntax of one JSON object or array (RFC 8259, at most 2048 levels, escapes
// with paired surrogates), without allocating. jansson reports a failed
// allocation inside its reader as a syntax error, so a text it refuses is only
// taken as damaged when this check refuses it too.
static bool s_SyntaxValid(const char* p, size_t n) {
  constexpr size_t kMaxDepth = 2048;
  uint8_t objects[kMaxDepth / 8] = {0};  // one bit per open level: object or array
  size_t depth = 0, i = 0;
  auto space = [&] {
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) i++;
  };
  auto digit = [&](size_t at) { return at < n && p[at] >= '0' && p[at] <= '9'; };
  auto hex4 = [&](size_t at, unsigned* out) {
    if (n - at < 4) return false;
    unsigned v = 0;
    for (size_t k = at; k < at + 4; k++) {
      char c = p[k];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + (unsigned)d;
    }
    *out = v;
    return true;
  };
  auto text = [&] {  // at '"'
    for (i++; i < n; i++) {
      unsigned char c = (unsigned char)p[i];
      if (c == '"') {
        i++;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (++i >= n) return false;
      if (p[i] != 'u') {
        if (!strchr("\"\\/bfnrt", p[i]) || p[i] == 0) return false;
        continue;
      }
      unsigned unit = 0, low = 0;
      if (!hex4(i + 1, &unit)) return false;
      i += 4;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (n - i < 7 || p[i + 1] != '\\' || p[i + 2] != 'u' || !hex4(i + 3, &low) || low < 0xDC00 || low > 0xDFFF)
          return false;
        i += 6;
      }
    }
    return false;
  };
  auto number = [&] {
    if (p[i] == '-') i++;
    if (!digit(i)) return false;
    if (p[i] == '0') i++;
    else
      while (digit(i)) i++;
    if (i < n && p[i] == '.') {
      if (!digit(++i)) return false;
      while (digit(i)) i++;
    }
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
      i++;
      if (i < n && (p[i] == '+' || p[i] == '-')) i++;
      if (!digit(i)) return false;
      while (digit(i)) i++;
    }
    return true;
  };
  auto word = [&](const char* w) {
    size_t l = strlen(w);
    if (n - i < l || memcmp(p + i, w, l) != 0) return false;
    i += l;
    return true;
  };
  auto key = [&] {  // a member's name and ':'
    if (i >= n || p[i] != '"' || !text()) return false;
    space();
    if (i >= n || p[i] != ':') return false;
    i++;
    space();
    return true;
  };
  space();
  if (i >= n || (p[i] != '{' && p[i] != '[')) return false;
  for (;;) {
    if (i >= n) return false;
    char c = p[i];
    bool done = true;
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return false;
      bool object = c == '{';
      if (object) objects[depth / 8] |= (uint8_t)(1u << (depth % 8));
      else objects[depth / 8] &= (uint8_t)~(1u << (depth % 8));
      depth++;
      i++;
      space();
      if (i < n && p[i] == (object ? '}' : ']')) {
        i++;
        depth--;
      } else {
        if (object && !key()) return false;
        done = false;
      }
    } else if (c == '"') {
      if (!text()) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number()) return false;
    } else if (!word("true") && !word("false") && !word("null")) {
      return false;
    }
    if (!done) continue;
    for (;;) {  // after a value
      space();
      if (depth == 0) return i == n;
      bool object = (objects[(depth - 1) / 8] >> ((depth - 1) % 8)) & 1;
      if (i >= n) return false;
      if (p[i] == ',') {
        i++;
        space();
        if (object && !key()) return false;
        break;
      }
      if (p[i] != (object ? '}' : ']')) return false;
      i++;
      depth--;
    }
  }
}

bool JSON_ParseRanOutOfMemory(const json_error_t* error, const void* data, size_t length) {
  enum json_error_code code = json_error_code(error);
  bool syntax = code == json_error_out_of_memory || code == json_error_unknown || code == json_error_invalid_syntax ||
                code == json_error_premature_end_of_input || code == json_error_end_of_input_expected;
  return syntax && s_SyntaxValid((const char*)data, length);
}

void JSON_FreeText(char* text) {
  if (!text) return;
  json_malloc_t allocate = nullptr;
  json_free_t release = nullptr;
  json_get_alloc_funcs(&allocate, &release);
  if (release)
    release(text);
  else
    free(text);
}

void JSON_Printf(const json_t* value) {
  char* text = json_dumps(value, JSON_INDENT(1));
  if (!text) {
    OLOG_ERR(TAG, "JSON_Printf: failed to dump JSON");
    return;
  }
  JSON_FreeText(text);
}

void jansson_printf(void* ignored, const json_t* value) {
  (void)ignored;
  char* text = json_dumps(value, JSON_INDENT(1));
  if (text) JSON_FreeText(text);
}
