// Bundles for the tests, made by tools/bundles/make_bundle.py (python's zipfile,
// openssl for the publisher key, its master-signed certificate and the manifest
// signature) in the current folder.
#pragma once

#include <jansson.h>

#include <cstdlib>
#include <string>

#include "ProcessRun.h"
#include "TestSupport.h"

namespace bundletest {

// Makes `out` from a spec (JSON text, see make_spec in the script); the
// publisher key is kept in keydir and reused. The manifest's uuid, or "".
inline std::string MakeBundle(const std::string& out, const std::string& spec, const std::string& keydir = "keys") {
  json_error_t error;
  json_t* tree = json_loads(spec.c_str(), 0, &error);
  if (!tree) return "<bad spec: " + std::string(error.text) + ">";
  json_object_set_new(tree, "out", json_string(out.c_str()));
  json_object_set_new(tree, "keydir", json_string(keydir.c_str()));
  char* text = json_dumps(tree, 0);
  json_decref(tree);
  std::string specPath = out + ".spec.json";
  ovextest::WriteFile(specPath, text);
  free(text);
  ovextest::ProcessResult r = ovextest::RunProcess(
      {"/usr/bin/python3", ovextest::SourceDir() + "/tools/bundles/make_bundle.py", "spec", specPath}, false);
  if (r.status != 0) return "<make_bundle failed: " + r.out + ">";
  json_t* result = json_loads(r.out.c_str(), 0, nullptr);
  const char* id = json_string_value(json_object_get(result, "uuid"));
  std::string s = id ? id : "";
  json_decref(result);
  return s;
}

#ifdef OVEX_WASMMCU_FIXTURE_DIR
// A clang-built MCU module of tests/Libs/WasmMcu/fixtures.
inline std::string FixtureWasm(const char* name) { return std::string(OVEX_WASMMCU_FIXTURE_DIR) + "/" + name; }
#endif

// A member entry of a spec: {"name": name, "text": text}.
inline std::string Text(const std::string& name, const std::string& text) {
  json_t* m = json_pack("{s:s, s:s}", "name", name.c_str(), "text", text.c_str());
  char* s = json_dumps(m, 0);
  std::string out = s;
  free(s);
  json_decref(m);
  return out;
}

}  // namespace bundletest
