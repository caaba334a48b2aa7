// Helpers of the process store tests: JSON handles, request shorthands that
// answer {result, compact reply text}, ids and a log capture.
#pragma once

#include <fcntl.h>
#include <jansson.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "JSON/JSON.h"
#include "LogCapture.h"
#include "OLog/OLog.h"
#include "TestSupport.h"
#include "VirtualDevice/ProcessStore.h"

namespace processtest {

inline const char* const kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kFolder = "virtual/processes";

// Owns one reference.
struct Json {
  json_t* value = nullptr;
  Json() = default;
  explicit Json(json_t* v) : value(v) {}
  Json(Json&& other) noexcept : value(other.value) { other.value = nullptr; }
  Json& operator=(Json&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Json() { json_decref(value); }
  operator json_t*() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

inline Json Parse(const std::string& text) {
  json_error_t error;
  return Json(json_loadb(text.data(), text.size(), 0, &error));
}

inline std::string Dump(const json_t* value) {
  if (!value) return "";
  char* text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
  std::string out = text ? text : "";
  JSON_FreeText(text);
  return out;
}

struct Answer {
  int rc;
  std::string reply;  // compact, "" without reply data
  bool operator==(const Answer& o) const { return rc == o.rc && reply == o.reply; }
};
inline std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << "{" << a.rc << ", " << a.reply << "}"; }

// Runs one request with a body text (NULL body when it does not parse).
inline Answer Call(int (*call)(const json_t*, json_t**), const std::string& body) {
  Json parsed = Parse(body);
  Json reply;
  int rc = call(parsed, &reply.value);
  return {rc, Dump(reply)};
}

inline Answer Save(const std::string& processText) { return Call(ProcessStore_Save, "{\"process\":" + processText + "}"); }
inline Answer Get(const std::string& id) { return Call(ProcessStore_Get, "{\"id\":\"" + id + "\"}"); }
inline Answer Delete(const std::string& id, const std::string& rev, const std::string& tombstone) {
  return Call(ProcessStore_Delete, "{\"id\":\"" + id + "\",\"rev\":" + rev + ",\"tombstone\":" + tombstone + "}");
}

// A valid process in its compact form.
inline std::string ProcessText(const std::string& id, long rev, const std::string& name) {
  return "{\"v\":1,\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"rev\":" + std::to_string(rev) +
         ",\"controllers\":[\"c1\"],\"blocks\":[{\"kind\":\"logic\",\"device\":\"dev\",\"step\":0,\"row\":0}," +
         "{\"kind\":\"event\",\"point\":\"dev.p\",\"row\":1}],\"connections\":[{\"src\":\"a\",\"dst\":\"b\"}]}";
}

// The i-th of a family of valid ids.
inline std::string IdOf(int i) {
  char text[40];
  snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000abcd", (unsigned)i);
  return text;
}

inline std::string Upper(std::string text) {
  for (char& c : text) c = (char)toupper((unsigned char)c);
  return text;
}

inline std::string Repeat(const std::string& part, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += part;
  return out;
}

inline std::string List(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += (i ? "," : "") + item;
  return out;
}

// n distinct connections.
inline std::string Connections(int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += std::string(i ? "," : "") + "{\"src\":\"s" + std::to_string(i) + "\",\"dst\":\"d\"}";
  return out;
}

inline void SetModified(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

using ovextest::Listing;
using ovextest::LogCapture;

}  // namespace processtest
