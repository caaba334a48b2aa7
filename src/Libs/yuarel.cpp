// URL splitter: cuts a writable URL text in place by writing NULs, so every part
// points into that text.
#include "yuarel.h"

#include <cstdlib>
#include <cstring>

#include "WAllocator.h"
#include "strlib.h"

char* find_and_terminate(char* text, char byte) {
  if (!text) return NULL;
  char* found = strchr(text, byte);
  if (!found || byte == 0) return NULL;
  *found = 0;
  return found + 1;
}

int yuarel_parse(yuarel* url, char* text) {
  if (!url || !text) return -1;

  url->fragment = find_and_terminate(text, '#');
  url->query = find_and_terminate(text, '?');

  if (*text == '/') {  // relative URL: a path only
    url->path = text + 1;
    return 0;
  }

  char* colon = strchr(text, ':');
  if (!colon || colon == text || colon[1] != '/' || colon[2] != '/') return -1;
  *colon = 0;
  url->scheme = text;
  char* hostPart = colon + 3;
  if (!*hostPart) return -1;

  url->path = find_and_terminate(hostPart, '/');

  char* at = strchr(hostPart, '@');
  if (at) {
    if (at == hostPart) return -1;
    *at = 0;
    url->username = hostPart;
    url->password = find_and_terminate(hostPart, ':');
    if (!url->password) return -1;
    hostPart = at + 1;
  }

  if (!*hostPart) return -1;
  url->host = hostPart;

  char* port = find_and_terminate(hostPart, ':');
  if (port) {
    if (!*port) return -1;
    if (url->path) {
      // Every character up to the path counts as a digit, unchecked.
      unsigned value = 0;
      for (const char* p = port; *p; p++) value = value * 10u + (unsigned)(*p - '0');
      url->port = (int)value;
    } else {
      url->port = atoi(port);
    }
  }

  return *url->host ? 0 : -1;
}

int yuarel_init(yuarel* url, const char* text) {
  if (!url) return -1;
  memset(url, 0, sizeof(*url));
  if (!text) return -1;
  if (strlen(text) < 9) return -2;
  url->copy = strdup_(text);
  if (!url->copy) return -3;
  if (yuarel_parse(url, url->copy) != 0) return -4;
  if (url->port == 0) url->port = (url->scheme && strcmp(url->scheme, "https") == 0) ? 443 : 80;
  return 0;
}

void yuarel_dispose(yuarel* url) {
  if (!url) return;
  WAllocator_Free(url->copy);
  memset(url, 0, sizeof(*url));
}

int yuarel_split_path(char* path, char** parts, int maximum) {
  if (!path || !*path) return -1;
  int count = 0;
  while (count < maximum) {
    while (*path == '/') path++;
    if (!*path) break;
    parts[count++] = path;
    path = find_and_terminate(path, '/');
    if (!path) break;
  }
  return count;
}

int yuarel_parse_query(char* query, char delimiter, yuarel_param* params, int maximum) {
  if (!query || !*query) return -1;
  int count = 0;
  while (query && count < maximum) {
    char* next = find_and_terminate(query, delimiter);
    params[count].key = query;
    params[count].val = find_and_terminate(query, '=');
    count++;
    query = next;
  }
  return count;
}
