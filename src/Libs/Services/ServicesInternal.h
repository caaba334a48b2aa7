// Shared between the registry's files: the session factory's calls and the
// config merge.
#pragma once

#include "wCom/Communication/ComValue.h"

#include <jansson.h>

struct Service;
struct wComSession;

// 0 and a session from the installed factory; negative (none) without factory or on failure.
int Services_SpawnSession(const ComValue* channel, const char* type, wComSession** out);
// Detaches the session's handlers, releases it through the factory, clears *session.
void Services_UnspawnSession(wComSession** session);
// The merge of Service_UpdateConfig without the store: 0 and a new "app"; -1, -2, -3 as there.
int Services_MergeConfig(Service* service, const json_t* json, json_t** out);
