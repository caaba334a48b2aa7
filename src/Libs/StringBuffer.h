// The shared 4096-byte text buffer: scratch for path segments of the JSON getters
// and the result of hex_toString and the value texts. A text held here lasts
// until the next user of the buffer.
#pragma once

#define STRING_BUFFER_SIZE 4096

extern char g_StringBuffer[STRING_BUFFER_SIZE];
