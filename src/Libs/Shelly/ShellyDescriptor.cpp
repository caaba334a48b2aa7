// Relay identities, the catalog and its templates.
#include "Shelly/ShellyDescriptor.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "OLog/OLog.h"

static const char* const TAG = "Shelly";

namespace {

json_t* s_Catalog = nullptr;
json_t* s_Generic1 = nullptr;
json_t* s_Generic2 = nullptr;

const char* const GENERIC1 =
    "{\"name\": \"Shelly (generic)\", \"image\": \"shelly_generic\", \"points\": [{\"name\": \"relay0\", "
    "\"out\": {\"type\": 9, \"set\": \"/relay/0?turn={on:off}\"}, "
    "\"in\": {\"type\": 9, \"poll\": \"/status\", \"path\": \"relays/0/ison\", \"interval\": 2000}}]}";
const char* const GENERIC2 =
    "{\"name\": \"Shelly (generic)\", \"image\": \"shelly_generic\", \"points\": [{\"name\": \"switch0\", "
    "\"out\": {\"type\": 9, \"set\": \"/rpc/Switch.Set?id=0&on={true:false}\"}, "
    "\"in\": {\"type\": 9, \"poll\": \"/rpc/Switch.GetStatus?id=0\", \"path\": \"output\", \"interval\": 2000}}]}";

void s_CopyText(char* out, size_t size, const json_t* object, const char* key) {
  const char* text = json_string_value(json_object_get(object, key));
  out[0] = 0;
  if (!text) return;
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

bool s_Unreserved(unsigned char c) { return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Appends the percent-encoded text, at most SHELLY_URL_REPLACEMENT_MAX characters
// of it, and never a partial escape.
void s_AppendEncoded(char* out, size_t size, size_t* at, const char* text) {
  static const char HEX[] = "0123456789ABCDEF";
  size_t made = 0;
  for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
    size_t need = s_Unreserved(*c) ? 1 : 3;
    if (made + need > SHELLY_URL_REPLACEMENT_MAX || *at + need > size - 1) return;
    if (need == 1) {
      out[(*at)++] = (char)*c;
    } else {
      out[(*at)++] = '%';
      out[(*at)++] = HEX[*c >> 4];
      out[(*at)++] = HEX[*c & 15];
    }
    made += need;
  }
}

void s_ValueText(const ComValue* value, char* text, size_t size) {
  text[0] = 0;
  if (!value) return;
  switch (value->type) {
    case ComValue_Type_NONE: break;
    case ComValue_Type_BOOL: snprintf(text, size, "%s", value->value[0] ? "true" : "false"); break;
    case ComValue_Type_FLOAT:
    case ComValue_Type_DOUBLE: snprintf(text, size, "%g", ComValue_ToDouble(value)); break;
    case ComValue_Type_STRING: snprintf(text, size, "%.*s", COMVALUE_STRING_MAX, (const char*)value->value); break;
    default: snprintf(text, size, "%lld", (long long)ComValue_ToInt64(value)); break;
  }
}

long long s_Truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return (long long)d;
}

}  // namespace

int ShellyIdentity_IsMac(const char* mac) {
  if (!mac) return 0;
  for (int i = 0; i < 12; i++)
    if (!isxdigit((unsigned char)mac[i])) return 0;
  return mac[12] == 0 ? 1 : 0;
}

int ShellyIdentity_Parse(const char* json, ShellyIdentity* out) {
  if (!json || !out) return -1;
  json_t* root = json_loads(json, JSON_DECODE_ANY, nullptr);
  if (!root) return -1;
  memset(out, 0, sizeof(*out));
  json_t* gen = json_object_get(root, "gen");
  out->gen = json_is_integer(gen) ? (int32_t)json_integer_value(gen) : 1;
  s_CopyText(out->type, sizeof out->type, root, "type");
  s_CopyText(out->app, sizeof out->app, root, "app");
  s_CopyText(out->model, sizeof out->model, root, "model");
  s_CopyText(out->profile, sizeof out->profile, root, "profile");
  s_CopyText(out->mac, sizeof out->mac, root, "mac");
  for (char* c = out->mac; *c; c++) *c = (char)toupper((unsigned char)*c);
  json_t* auth = json_object_get(root, "auth");
  if (!auth) auth = json_object_get(root, "auth_en");
  out->auth = json_is_true(auth) ? 1 : 0;
  json_decref(root);
  return 0;
}

int ShellyDescriptor_Load(void) { return ShellyDescriptor_LoadString(g_ShellyCatalogText); }

int ShellyDescriptor_LoadString(const char* text) {
  ShellyDescriptor_Dispose();
  // The generic descriptors serve every device also when the catalog fails.
  s_Generic1 = json_loads(GENERIC1, 0, nullptr);
  s_Generic2 = json_loads(GENERIC2, 0, nullptr);
  json_t* root = text ? json_loads(text, 0, nullptr) : nullptr;
  if (!root) {
    OLOG_ERR(TAG, "Failed to parse catalog");
    return -1;
  }
  if (!json_is_array(json_object_get(root, "devices"))) {
    OLOG_ERR(TAG, "Catalog has no 'devices' array");
    json_decref(root);
    return -2;
  }
  s_Catalog = root;
  return 0;
}

void ShellyDescriptor_Dispose(void) {
  json_decref(s_Catalog);
  json_decref(s_Generic1);
  json_decref(s_Generic2);
  s_Catalog = s_Generic1 = s_Generic2 = nullptr;
}

json_t* ShellyDescriptor_Catalog(void) { return s_Catalog; }

json_t* ShellyDescriptor_Match(const ShellyIdentity* identity) {
  if (!identity) return nullptr;
  json_t* best = nullptr;
  int bestScore = -1;
  json_t* rows = json_object_get(s_Catalog, "devices");
  size_t i;
  json_t* row;
  json_array_foreach(rows, i, row) {
    json_t* match = json_object_get(row, "match");
    if (!json_is_object(match)) continue;
    int score = 0;
    bool skip = false;
    json_t* gen = json_object_get(match, "gen");
    if (gen) {
      if (!json_is_integer(gen) || json_integer_value(gen) != identity->gen) continue;
      score += 1;
    }
    struct {
      const char* key;
      const char* value;
      int weight;
    } texts[] = {{"type", identity->type, 4},
                 {"app", identity->app, 3},
                 {"model", identity->model, 8},
                 {"profile", identity->profile, 2}};
    for (const auto& t : texts) {
      json_t* want = json_object_get(match, t.key);
      if (!want) continue;
      const char* w = json_string_value(want);
      if (!w || strcmp(w, t.value) != 0) {
        skip = true;
        break;
      }
      score += t.weight;
    }
    if (skip || score <= bestScore) continue;
    best = row;
    bestScore = score;
  }
  if (best) return best;
  return identity->gen == 1 ? s_Generic1 : s_Generic2;
}

int ShellyDescriptor_FormatURL(char* out, size_t size, const char* pattern, const ComValue* value) {
  if (!out || size == 0) return -1;
  size_t at = 0;
  out[0] = 0;
  if (!pattern) return 0;
  for (const char* p = pattern; *p && at < size - 1;) {
    const char* close = *p == '{' ? strchr(p + 1, '}') : nullptr;
    if (!close) {
      out[at++] = *p++;
      continue;
    }
    char content[SHELLY_URL_PLACEHOLDER_MAX + 1];
    size_t n = (size_t)(close - p - 1);
    if (n > SHELLY_URL_PLACEHOLDER_MAX) n = SHELLY_URL_PLACEHOLDER_MAX;
    memcpy(content, p + 1, n);
    content[n] = 0;
    p = close + 1;
    char replacement[SHELLY_URL_REPLACEMENT_MAX + 1];
    replacement[0] = 0;
    char* colon = strchr(content, ':');
    if (strcmp(content, "value") == 0) {
      s_ValueText(value, replacement, sizeof replacement);
    } else if (colon) {
      *colon = 0;
      snprintf(replacement, sizeof replacement, "%s", value && ComValue_ToBool(value) ? content : colon + 1);
    }
    s_AppendEncoded(out, size, &at, replacement);
  }
  out[at] = 0;
  return 0;
}

int ShellyDescriptor_ExtractValueJSON(const json_t* root, const char* path, uint8_t type, ComValue* out) {
  if (!root || !path || !out) return -1;
  if (strlen(path) > SHELLY_VALUE_PATH_MAX) return -2;
  const json_t* node = root;
  const char* part = path;
  while (node && *part) {
    const char* end = strchr(part, '/');
    size_t n = end ? (size_t)(end - part) : strlen(part);
    char name[SHELLY_VALUE_PATH_MAX + 1];
    memcpy(name, part, n);
    name[n] = 0;
    part += n + (end ? 1 : 0);
    if (n == 0) continue;
    if (json_is_array(node)) {
      char* rest = nullptr;
      unsigned long index = strtoul(name, &rest, 10);
      node = (*rest == 0 && isdigit((unsigned char)name[0])) ? json_array_get(node, index) : nullptr;
    } else {
      node = json_object_get(node, name);
    }
  }
  if (!node) return -2;
  char text[SHELLY_VALUE_TEXT_MAX + 1];
  const char* name = ComValue_Type_ToString(type);
  switch (type) {
    case ComValue_Type_STRING: {
      const char* s = json_string_value(node);
      snprintf(text, sizeof text, "%s", s ? s : "");
      break;
    }
    case ComValue_Type_BOOL: {
      bool on = json_is_true(node) || (json_is_integer(node) && json_integer_value(node) != 0) ||
                (json_is_real(node) && json_real_value(node) != 0.0);
      snprintf(text, sizeof text, "%s", on ? "true" : "false");
      break;
    }
    case ComValue_Type_FLOAT:
    case ComValue_Type_DOUBLE: {
      double d = json_is_real(node) ? json_real_value(node)
                 : json_is_integer(node) ? (double)json_integer_value(node)
                 : json_is_true(node) ? 1.0
                                      : 0.0;
      snprintf(text, sizeof text, "%g", d);
      break;
    }
    default: {
      long long v = json_is_integer(node) ? (long long)json_integer_value(node)
                    : json_is_real(node) ? s_Truncate(json_real_value(node))
                    : json_is_true(node) ? 1
                                         : 0;
      snprintf(text, sizeof text, "%lld", v);
      bool integer = type >= ComValue_Type_UI8 && type <= ComValue_Type_I64;
      if (!integer) name = "STRING";
      break;
    }
  }
  char form[SHELLY_VALUE_TEXT_MAX + 24];
  snprintf(form, sizeof form, "%s(%s)", name, text);
  ComValue parsed;
  int rc = ComValue_Parse(form, &parsed);
  if (rc < 0) return rc;
  *out = parsed;
  return 0;
}

int ShellyDescriptor_ExtractValue(const char* json, const char* path, uint8_t type, ComValue* out) {
  if (!json || !path || !out) return -1;
  json_t* root = json_loads(json, JSON_DECODE_ANY, nullptr);
  if (!root) return -2;
  int rc = ShellyDescriptor_ExtractValueJSON(root, path, type, out);
  json_decref(root);
  return rc;
}
