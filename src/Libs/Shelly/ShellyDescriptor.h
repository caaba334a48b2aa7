// Networked relays: the identity a relay reports at "/shelly", the built-in
// catalog that turns an identity into a device description (name, image and
// points with their HTTP paths), the two generic descriptors for relays that no
// row matches, URL templates and reading a value out of a relay's JSON answer.
//
// Log tag "Shelly".
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "wCom/Communication/ComValue.h"

#define SHELLY_URL_PLACEHOLDER_MAX 63   // characters of a placeholder's content
#define SHELLY_URL_REPLACEMENT_MAX 159  // characters a placeholder expands to
#define SHELLY_VALUE_PATH_MAX 255
#define SHELLY_VALUE_TEXT_MAX 159

struct ShellyIdentity {
  int32_t gen;  // 1 when absent
  char type[32];
  char app[32];
  char model[40];
  char profile[24];
  char mac[13];  // upper case
  uint8_t auth;
};

// -1 when the text is not JSON (or NULL arguments); 0 with the identity filled.
int ShellyIdentity_Parse(const char* json, ShellyIdentity* out);
// 1 when mac is exactly 12 hexadecimal digits.
int ShellyIdentity_IsMac(const char* mac);

int ShellyDescriptor_Load(void);  // the built-in catalog: as ShellyDescriptor_LoadString
// 0; -1 not JSON ("Failed to parse catalog"); -2 no "devices" array.
int ShellyDescriptor_LoadString(const char* text);
void ShellyDescriptor_Dispose(void);
// The best row (lent from the catalog), else the generic descriptor of the
// identity's generation; NULL only for a NULL identity.
json_t* ShellyDescriptor_Match(const ShellyIdentity* identity);
json_t* ShellyDescriptor_Catalog(void);  // lent; NULL while none is loaded

// Expands the template into at most size - 1 characters: "{value}" by the
// value's text, {a:b} by a when the value is true and b otherwise, any other
// brace pair by nothing, a '{' without '}' copied. Every replacement is
// percent-encoded outside RFC 3986's unreserved characters. 0; -1 NULL out or
// size 0 (an empty template or NULL value expands as if NONE).
int ShellyDescriptor_FormatURL(char* out, size_t size, const char* pattern, const ComValue* value);
// Reads the node at the '/'-separated path of the JSON text into a value of the
// point type: 0; -1 a missing argument; -2 the path leads nowhere (or the text
// is not JSON); else the negative result of ComValue_Parse.
int ShellyDescriptor_ExtractValue(const char* json, const char* path, uint8_t type, ComValue* out);
// The same over a parsed document.
int ShellyDescriptor_ExtractValueJSON(const json_t* root, const char* path, uint8_t type, ComValue* out);

extern const char* const g_ShellyCatalogText;  // the built-in catalog
