// Helpers of the libFuzzer harnesses (header only: a harness links no test
// framework). Inputs are split into NUL-separated parts; a harness that needs
// files works in one private temporary folder for the whole run.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ovexfuzz {

// The input cut at its first count - 1 NUL bytes: count parts, the missing ones
// empty; the last part keeps any further NUL bytes.
inline std::vector<std::string> Parts(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> parts(count);
  size_t part = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0 && part + 1 < count) {
      part++;
      continue;
    }
    parts[part].push_back((char)data[i]);
  }
  return parts;
}

// Removes a tree without following links.
inline void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Empties a folder, keeping it.
inline void EmptyFolder(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) RemoveTree(path + "/" + name);
  }
}

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the
// process exits; the same folder on every call. With memory = true it goes to
// /dev/shm where that is writable, so that the code's fsync calls cost nothing.
inline const std::string& PrivateFolder(bool memory = false) {
  static std::string path;
  if (path.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (memory && access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/ovex-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) abort();
    path = name.data();
    atexit([] { RemoveTree(path); });
  }
  return path;
}

// For a harness that changes its working directory in LLVMFuzzerInitialize
// (which libFuzzer calls before it reads its arguments): makes the program path,
// the corpus folders and inputs, and the path flags absolute against the working
// directory of the start, and adds -artifact_prefix=<that directory>/ when none
// is given, so that crash files land where the run was started.
inline void AnchorPaths(int* argc, char*** argv) {
  static const char* const kPathFlags[] = {"artifact_prefix",   "exact_artifact_path", "dict",
                                           "merge_control_file", "features_dir",        "data_flow_trace"};
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) abort();
  const std::string base = std::string(cwd) + "/";
  bool prefix = false;
  for (int i = 0; i < *argc; i++) {
    std::string arg = (*argv)[i];
    if (i == 0) {
      if (arg.find('/') != std::string::npos && arg[0] != '/') arg = base + arg;
    } else if (arg[0] != '-') {
      if (arg[0] != '/') arg = base + arg;
    } else {
      size_t start = arg.find_first_not_of('-'), eq = arg.find('=');
      std::string name = start < eq && eq != std::string::npos ? arg.substr(start, eq - start) : "";
      for (const char* flag : kPathFlags) {
        if (eq == std::string::npos || name != flag) continue;
        if (arg[eq + 1] != '/') arg = arg.substr(0, eq + 1) + base + arg.substr(eq + 1);
        if (name == "artifact_prefix") prefix = true;
      }
    }
    texts.push_back(arg);
  }
  if (!prefix) texts.push_back("-artifact_prefix=" + base);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = (int)texts.size();
  *argv = pointers.data();
}

}  // namespace ovexfuzz
