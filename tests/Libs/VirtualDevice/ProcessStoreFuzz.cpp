// libFuzzer target of process saves and deletes. The input is cut at NUL bytes:
// the first part is planted as the stored file of one id (damaged files, odd
// revisions; a leading '#' also fills the store with 63 more files), each later part is one request whose first byte picks the call
// ('S' save, 'D' delete, 'G' get, 'L' list, else by its value) and whose rest is
// the JSON body. Checked after every request: its result is one the call may
// give; a refused request leaves the id's file as it was; an accepted save
// stores exactly the compact text, a tombstone exactly its four keys, a removal
// no file; the folder never holds more than 64 process files and nothing
// outside it changes. Works in a private temporary folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Folder.h"
#include "FuzzSupport.h"
#include "JSON/JSON.h"
#include "OLog/OLog.h"
#include "VirtualDevice/ProcessStore.h"

namespace {

const char* const kPlanted = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kFolder = PROCESSSTORE_FOLDER;

void Check(bool ok) {
  if (!ok) abort();
}

void Write(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(content.empty() || fwrite(content.data(), 1, content.size(), f) == content.size());
  fclose(f);
}

// The content of a file, and whether it exists.
bool Read(const std::string& path, std::string* out) {
  out->clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  fclose(f);
  return true;
}

size_t ProcessFiles() {
  size_t n = 0;
  DIR* dir = opendir(kFolder.c_str());
  Check(dir != nullptr);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() == 41 && name.substr(36) == ".json" && ProcessStore_IsValidId(name.substr(0, 36).c_str())) n++;
  }
  closedir(dir);
  return n;
}

std::string Compact(const json_t* value) {
  char* text = json_dumps(value, JSON_COMPACT);
  std::string out = text ? text : "";
  JSON_FreeText(text);
  return out;
}

// The stored revision of a file text: the integer "rev" of an object, else 0.
json_int_t StoredRev(bool exists, const std::string& text) {
  if (!exists || text.size() > PROCESSSTORE_MAX_BYTES) return 0;
  json_error_t error;
  json_t* stored = json_loadb(text.data(), text.size(), 0, &error);
  json_int_t rev = json_is_object(stored) && json_is_integer(json_object_get(stored, "rev"))
                       ? json_integer_value(json_object_get(stored, "rev"))
                       : 0;
  json_decref(stored);
  return rev;
}

void Request(char op, const std::string& text) {
  json_error_t error;
  json_t* body = json_loadb(text.data(), text.size(), 0, &error);  // NULL: the call sees no body
  const json_t* target = op == 'S' ? json_object_get(body, "process") : body;
  const char* id = json_string_value(json_object_get(target, "id"));
  const bool valid = id && ProcessStore_IsValidId(id);
  const std::string path = valid ? kFolder + "/" + id + ".json" : "";
  std::string before, after;
  const bool existed = valid && Read(path, &before);
  json_t* reply = nullptr;
  int rc = 0;
  switch (op) {
    case 'S': {
      rc = ProcessStore_Save(body, &reply);
      Check(rc >= -6 && rc <= 1 && rc != -2);
      const bool exists = valid && Read(path, &after);
      if (rc == 0) {
        Check(exists && after == Compact(target) && after.size() <= PROCESSSTORE_MAX_BYTES);
        Check(json_integer_value(json_object_get(reply, "rev")) == json_integer_value(json_object_get(target, "rev")));
      } else if (valid) {
        Check(exists == existed && after == before);
      }
      if (rc == 1) Check(json_integer_value(json_object_get(reply, "rev")) == StoredRev(existed, before));
      if (rc == -3) Check(json_is_string(json_object_get(reply, "field")));
      if (rc == -1) Check(!valid && reply == nullptr);
      break;
    }
    case 'D': {
      rc = ProcessStore_Delete(body, &reply);
      Check(rc >= -6 && rc <= 1 && rc != -2);
      const bool exists = valid && Read(path, &after);
      if (rc == 0 && json_is_true(json_object_get(body, "tombstone"))) {
        char tomb[128];
        snprintf(tomb, sizeof tomb, "{\"v\":1,\"id\":\"%s\",\"rev\":%lld,\"deleted\":true}", id,
                 (long long)json_integer_value(json_object_get(body, "rev")));
        Check(exists && after == tomb);
      } else if (rc == 0) {
        Check(!exists);
      } else if (valid) {
        Check(exists == existed && after == before);
      }
      if (rc == 1) Check(json_integer_value(json_object_get(reply, "rev")) == StoredRev(existed, before));
      if (rc == -1) Check(!valid && reply == nullptr);
      break;
    }
    case 'G':
      rc = ProcessStore_Get(body, &reply);
      Check(rc == 0 || rc == -1 || rc == -2);
      Check((rc == 0) == json_is_object(reply));
      break;
    default:
      rc = ProcessStore_List(body, &reply);
      Check(rc == 0 && json_array_size(json_object_get(reply, "processes")) <= ProcessFiles());
      break;
  }
  json_decref(reply);
  json_decref(body);
  Check(ProcessFiles() <= PROCESSSTORE_MAX_FILES);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ovexfuzz::AnchorPaths(argc, argv);
  Check(chdir(ovexfuzz::PrivateFolder(true).c_str()) == 0);
  Write("victim.json", "victim");
  OLog_Initialize();
  OLog_SetGlobalLevel(OLOG_LEVEL_OFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ovexfuzz::RemoveTree("virtual");
  Check(ProcessStore_Initialize() == 0);
  std::vector<std::string> parts = ovexfuzz::Parts(data, size, 9);
  Write(kFolder + "/" + kPlanted + ".json", parts[0]);
  if (!parts[0].empty() && parts[0][0] == '#') {  // a full store: 63 more files, every fourth a tombstone
    for (int i = 0; i < 63; i++) {
      char id[40], text[160];
      snprintf(id, sizeof id, "%08x-0000-4000-8000-00000000abcd", (unsigned)i);
      if (i % 4 == 0) {
        snprintf(text, sizeof text, "{\"v\":1,\"id\":\"%s\",\"rev\":%d,\"deleted\":true}", id, i + 1);
      } else {
        snprintf(text, sizeof text, "{\"v\":1,\"id\":\"%s\",\"name\":\"P\",\"rev\":%d,\"blocks\":[]}", id, i + 1);
      }
      Write(kFolder + "/" + id + ".json", text);
    }
  }
  for (size_t i = 1; i < parts.size(); i++) {
    if (parts[i].empty()) continue;
    char op = parts[i][0];
    if (op != 'S' && op != 'D' && op != 'G' && op != 'L') op = "SDGL"[(unsigned char)op % 4];
    Request(op, parts[i].substr(1));
  }
  std::string victim;
  Check(Read("victim.json", &victim) && victim == "victim");
  return 0;
}
