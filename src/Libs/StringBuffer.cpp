#include "StringBuffer.h"

char g_StringBuffer[STRING_BUFFER_SIZE];
