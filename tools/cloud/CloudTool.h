// What the command-line tools of the local cloud share: their log lines on
// standard error, one compact JSON record per output line, hex texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jansson.h>

#include "OLog/OLog.h"

// OLog started with a sink that writes "[LEVEL] tag: text" lines to standard
// error from the level on.
void CloudTool_LogToStderr(int level);
// The record as one compact JSON line, flushed (record lent; NULL prints nothing).
void CloudTool_PrintLine(FILE* out, json_t* record);
// The run folder of scripts/run in the source tree (the default of --run).
const char* CloudTool_DefaultRun(void);
std::string CloudTool_Hex(const uint8_t* bytes, size_t n);  // lower case
