// Helpers shared by the benchmarks.
#pragma once

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ovexbench {

// The mount holding the folder, from /proc/self/mounts (longest matching prefix).
inline std::string FileSystem(const std::string& folder) {
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) return "unknown";
  std::ifstream mounts("/proc/self/mounts");
  std::string line, best, bestLine;
  while (std::getline(mounts, line)) {
    std::istringstream in(line);
    std::string device, point, type;
    in >> device >> point >> type;
    std::string r = resolved;
    bool inside = r == point || point == "/" || (r.rfind(point + "/", 0) == 0);
    if (inside && point.size() >= best.size()) {
      best = point;
      bestLine = type + " (" + device + " on " + point + ")";
    }
  }
  return bestLine.empty() ? "unknown" : bestLine;
}

}  // namespace ovexbench
