// Auth-server client: the keys this device needs, by key id.
//
// STAND-IN: only Auth_Client_AddAndUnlockKey, which the device endpoint's
// "Sign" answer calls. It returns a fixture key registered with
// Auth_Client_SetFixtureKey; the auth-server client replaces this file.
#pragma once

#include "wCom/Encryption/ComKey.h"

// The soft-unlocked private key of the id, or NULL. The key stays the client's.
ComKey* Auth_Client_AddAndUnlockKey(const char* id, int flag);
// Registers (key NULL: forgets) the one fixture key and the id it answers to.
void Auth_Client_SetFixtureKey(const char* id, ComKey* key);
