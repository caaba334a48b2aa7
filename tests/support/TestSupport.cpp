#include "TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ovextest {

static std::string TempRoot() {
  const char* t = getenv("TMPDIR");
  std::string root = (t && *t) ? t : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

TempDir::TempDir(bool enter) : entered_(enter) {
  std::string pattern = TempRoot() + "/ovex-test-XXXXXX";
  std::string buf = pattern;
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  char* real = realpath(buf.c_str(), nullptr);
  path_ = real ? real : buf;
  free(real);
  if (enter) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
}

TempDir::~TempDir() {
  if (entered_ && !previous_.empty()) {
    if (chdir(previous_.c_str()) != 0) {
      // nothing more to do: the folder is still removed below
    }
  }
  RemoveTree(path_);
}

static void RemoveRecursive(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        RemoveRecursive(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void RemoveTree(const std::string& path) {
  std::string root = TempRoot() + "/ovex-test-";
  char* real = realpath(TempRoot().c_str(), nullptr);
  std::string realRoot = std::string(real ? real : TempRoot().c_str()) + "/ovex-test-";
  free(real);
  if (path.compare(0, root.size(), root) != 0 && path.compare(0, realRoot.size(), realRoot) != 0) return;
  if (path.find("/../") != std::string::npos) return;
  RemoveRecursive(path);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  const char* old = getenv("TZ");
  hadOld_ = old != nullptr;
  if (old) old_ = old;
  if (tz)
    setenv("TZ", tz, 1);
  else
    unsetenv("TZ");
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadOld_)
    setenv("TZ", old_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string Hex(const void* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

std::vector<uint8_t> Unhex(const std::string& text) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < text.size(); i += 2) v.push_back((uint8_t)std::stoi(text.substr(i, 2), nullptr, 16));
  return v;
}

std::string SourceDir() { return OVEX_SOURCE_DIR; }

std::string BinaryDir() { return OVEX_BINARY_DIR; }

const char* Emulator() {
  const char* name = getenv("OVEX_TEST_EMULATOR");
  return name && name[0] ? name : nullptr;
}

std::vector<std::string> WithEmulator(const std::vector<std::string>& args) {
  const char* emulator = Emulator();
  const std::string own = BinaryDir() + "/";
  if (!emulator || args.empty() || args[0].compare(0, own.size(), own) != 0) return args;
  std::vector<std::string> full = {emulator};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

}  // namespace ovextest
