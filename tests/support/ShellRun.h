// The standard output of a shell command run by /bin/sh (tests only).
#pragma once

#include <cstdio>
#include <string>

namespace ovextest {

inline std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  if (pipe) pclose(pipe);
  return out;
}

}  // namespace ovextest
