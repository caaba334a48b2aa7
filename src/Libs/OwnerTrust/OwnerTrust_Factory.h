// The factory console: manufacturing command lines in, "OK ..." or "ERR %i" out.
// Hands out the device public key and the master uuid, installs the device
// certificate, writes the commissioning verifier, proves it with a SPAKE2+
// session, wipes the ownership state and reports the audit line. No transport
// feeds it here; a manufacturing one calls OwnerTrust_Factory_Execute.
// Log tag "OwnerTrust".
#pragma once

#include <cstddef>
#include <cstdint>

#include "OwnerTrust/OwnerTrust_Passcode.h"

#define OWNERTRUST_FACTORY_MAX_LINE 2048
#define OWNERTRUST_FACTORY_MAX_ARG 1024
// A reply buffer of this size holds every reply (the longest is the device
// public key in Base64); a smaller one gets the reply cut, always terminated.
#define OWNERTRUST_FACTORY_MAX_REPLY 8192

// The factory SPAKE2+ session, one at a time ("factory.pake.begin" / ".step").
extern PasscodeSession g_FactoryPake;

void OwnerTrust_Factory_Initialize(void);  // clears the wiped-this-boot flag
// 0 or -1 bad input, -2 unknown command, -3 refused, -4 bad argument, -5 failed;
// the reply text goes into reply when given.
int OwnerTrust_Factory_Execute(const char* line, char* reply, size_t capacity);
uint8_t OwnerTrust_Factory_WipedThisBoot(void);  // 1 after a successful "factory.wipe"
