// The 16-byte identifier record with its cached text form: parsing, generation
// (random through libuuid, MD5 name-based, RFC 4122 version 5) and comparison.
// Every function that changes the bytes refreshes the text, so the text is always
// the lower-case 8-4-4-4-12 form of the bytes. The nil identifier stands for "none"
// (and "everyone" in rights strings).
#pragma once

#include <cstddef>
#include <cstdint>

struct uuid {
  uint8_t bytes[16];  // RFC 4122 byte order; first, so a record's address is its bytes' address
  char text[37];      // 36 lower-case characters and a NUL
};

uint8_t* uuid_GetData(uuid* u);  // the address of the 16 bytes
int uuid_Update(uuid* u);        // rewrites the text from the bytes; 0

int uuid_ToString(const void* bytes16, char out[37]);    // 8-4-4-4-12 lower-case text; 0
int uuid_ToStringEx(const void* bytes16, char out[33]);  // 32 lower-case digits, no dashes; 0

// A record serves wherever 16 bytes are asked for.
void uuid_Set(uuid* u, const void* bytes16);
void uuid_Copy(uuid* u, const void* bytes16);
void uuid_SetData(uuid* u, const void* bytes, size_t n);  // min(n, 16) bytes; the rest keep their value
void uuid_Export(void* out16, const uuid* u);
void uuid_Clear(uuid* u);

int uuid_IsEmpty(const uuid* u);                    // 1 all zero, else 0
int uuid_ValidateData(const void* bytes, int n);    // 1 when n is 16 and some byte is not zero
int uuid_Compare(const void* a16, const void* b16);  // memcmp order: 0 equal

int uuid_Generate(uuid* u);                     // random version 4; 0
void uuid_RandomBytes(uint8_t out[16]);         // the bytes of a random version-4 id
int uuid_GenerateHash(uuid* u, const char* text);  // MD5 of the text's bytes, no version bits; 0, -1 NULL argument
// Version 5: SHA-1 over namespace and name. 0; -1 NULL record or namespace, n < 0,
// or NULL name with n > 0; -2 hashing failed.
int uuid_GenerateV5(uuid* u, const void* namespace16, const void* name, int n);

int uuid_Validate(const char* text);  // 1 exactly the 36-character 8-4-4-4-12 form (either case), else 0
// The lower-case text of an exact 36-character uuid (either case), as every
// file name made from an id spells it: 0; -1 not a uuid (out empty).
int uuid_CanonicalText(const char* text, char out[37]);

// Lenient parser: characters consumed; -1 length below 36, -2 no dash at any of
// the positions 8, 13, 18, 23, -3 a pair that is not hexadecimal (bytes stored so
// far stay, text not refreshed). Dashes are skipped wherever they stand; text
// after the 16th byte is ignored ("<uuid>.<point>").
int uuid_Parse_(uuid* u, const char* text, int length);
int uuid_Parse(uuid* u, const char* text);     // 0 when exactly 36 characters were consumed, else 1
int uuid_ParseL(uuid* u, const char* text);    // raw result of uuid_Parse_ over strlen
int uuid_tryParse(uuid* u, const char* text);  // 1 when uuid_Parse succeeds, else 0
