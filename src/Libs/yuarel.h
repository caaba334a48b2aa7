// URL splitter. Every text pointer points into the record's own copy of the URL.
#pragma once

struct yuarel {
  char* scheme;
  char* username;
  char* password;
  char* host;
  int port;
  char* path;
  char* query;
  char* fragment;
  char* copy;  // the record's own copy of the URL text (yuarel_init)
};

struct yuarel_param {
  char* key;
  char* val;
};

int yuarel_init(yuarel* url, const char* text);  // 0; -1 NULL text, -2 shorter than 9, -3 no memory, -4 split failed
void yuarel_dispose(yuarel* url);
int yuarel_parse(yuarel* url, char* text);       // in place; 0 or -1
int yuarel_split_path(char* path, char** parts, int maximum);
int yuarel_parse_query(char* query, char delimiter, yuarel_param* params, int maximum);
char* find_and_terminate(char* text, char byte);
