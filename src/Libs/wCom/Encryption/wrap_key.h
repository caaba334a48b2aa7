// The wrap key: 32 random bytes that lock the device's private keys. Kept in
// /etc/wrap.key (under the system root), or where that cannot be created, in a
// key-specific file "<key id>.key" in the data folder. Both are created for
// their owner only and never replaced. The key is never logged; callers wipe
// their copy (Memory_SetZero) right after use. Log tag "WrapKey".
#pragma once

#include <cstdint>

#define WRAP_KEY_SIZE 32
#define WRAP_KEY_GLOBAL_PATH "/etc/wrap.key"

// /etc/wrap.key when it exists, else the key-specific file of idText when it
// exists. 0 with the key in out; 1 no wrap key file exists (ENOENT: nothing
// there); -2 wrong size (or not a regular file); -3 cannot open; -4 short read;
// -5 whether a file exists cannot be told (a failure other than "no such file").
int wrap_key_read(const char* idText, uint8_t out[WRAP_KEY_SIZE]);
// Stores the key through a 0600 scratch file that is synced and then linked into
// place, so an existing key is never replaced and a crash leaves no partial key.
// 0; 1 /etc/wrap.key (or, after the fall-back, the key-specific file) exists
// already; -1 no file could be created; -2 short write or sync failed.
int wrap_key_write(const char* idText, const uint8_t key[WRAP_KEY_SIZE]);
// 0 the existing wrap key is in out; 1 a new random key is in out, for the
// caller to store with wrap_key_write before relying on it; -1 no random bytes;
// wrap_key_read's -2..-5 when a key file exists but cannot be read (no new key
// then: it would orphan what the stored one locks).
int wrap_key_generate(const char* idText, uint8_t out[WRAP_KEY_SIZE]);
