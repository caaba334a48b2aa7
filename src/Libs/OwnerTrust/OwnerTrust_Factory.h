// The factory console: manufacturing command lines in, "OK ..." or "ERR %i" out.
// Log tag "OwnerTrust".
#pragma once

#include <cstddef>
#include <cstdint>

#define OWNERTRUST_FACTORY_MAX_LINE 2048
#define OWNERTRUST_FACTORY_MAX_ARG 1024

void OwnerTrust_Factory_Initialize(void);
// 0 or -1 bad input, -2 unknown command, -3 refused, -4 bad argument, -5 failed;
// the reply text goes into reply when given.
int OwnerTrust_Factory_Execute(const char* line, char* reply, size_t capacity);
uint8_t OwnerTrust_Factory_WipedThisBoot(void);
