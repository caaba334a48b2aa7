// The shell session "STRING(BASH)": "run" executes one command through the
// system shell and answers its standard output; "status" answers {"status":
// "ok"}. Only a validated signer on an owned device whom the root's access list
// allows operation 3 runs commands. A command runs at most 10000 ms (then its
// process group is killed) and its output is kept up to 256 KiB.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "wCom/Communication/ComMessage.h"

#define BASH_SESSION_TYPE "63023745-73b3-453b-9553-de0fc3a77901"
#define BASH_TIME_LIMIT_MS 10000
#define BASH_OUTPUT_LIMIT (256u * 1024u)

struct wComSession;

struct Bash {
  wComSession* session;
};

// 0; 1 when the record exists; -1 no memory. A failed spawn gives 0 and a record
// without session.
int Bash_Init(void);
// The command's standard output (valid UTF-8, invalid bytes as '?') as a new
// text the caller frees with WAllocator_Free, or NULL when the shell could not
// be started, the command ran too long or wrote too much.
char* Bash_Run(const char* command);
void Bash_Dispose(void);  // unspawns the session and frees the record

int Bash_JSONMessageReceived(void* context, ComMessage* message, json_t* body, json_t** reply, uint64_t now);
