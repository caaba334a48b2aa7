// libFuzzer target of the argument table: the input's NUL-separated parts are the
// argument vector. Every element must be found again under its name (the text
// before its first '=' or, without one, its first ':'), and the first entry of a
// name holds the value of the first element with that name. The vector itself
// stays as it was passed (a restart re-executes it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Linux/Args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> elements(1);
  for (size_t i = 0; i < size && elements.size() <= 64; i++) {
    if (data[i] == 0)
      elements.emplace_back();
    else
      elements.back().push_back((char)data[i]);
  }
  std::vector<char*> argv;
  for (std::string& e : elements) argv.push_back(e.data());
  argv.push_back(nullptr);
  const std::vector<std::string> passed = elements;
  Args_Init((int)elements.size(), argv.data());
  for (size_t i = 0; i < passed.size(); i++)
    if (argv[i] != elements[i].data() || passed[i] != argv[i]) abort();

  if (strcmp(Args_Read("app_path"), elements[0].c_str()) != 0) abort();
  std::vector<std::string> seen;
  for (const std::string& e : elements) {
    size_t split = e.find('=');
    if (split == std::string::npos) split = e.find(':');
    std::string name = e.substr(0, split);
    std::string value = split == std::string::npos ? "" : e.substr(split + 1);
    ArgsEntry* entry = Args_Get(name.c_str());
    if (!entry || Args_Exist(name.c_str()) != 1 || strcmp(Args_Read(name.c_str()), entry->value) != 0) abort();
    bool first = name != "app_path";
    for (const std::string& s : seen) first = first && s != name;
    if (first && value != entry->value) abort();
    seen.push_back(name);
  }
  Args_Add(elements.back().c_str(), nullptr);
  Args_Dispose();
  return 0;
}
