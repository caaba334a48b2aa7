// Shared test helpers: every test works in a temporary folder of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovextest {

// A fresh folder under $TMPDIR (or /tmp). With enter = true the process works
// inside it until the object goes away; then the old working directory comes
// back and the folder is removed with everything in it (links are removed, never
// followed).
class TempDir {
 public:
  explicit TempDir(bool enter = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  std::string previous_;
  bool entered_;
};

// Removes a tree without following links. Refuses anything outside the temporary root.
void RemoveTree(const std::string& path);

// Writes and reads whole files (test fixtures).
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a folder, "." and ".." left out, sorted; empty when it cannot be opened.
std::vector<std::string> Listing(const std::string& folder);

// Sets TZ for the scope (and calls tzset); the previous value comes back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadOld_;
  std::string old_;
};

// Lower-case hex text of bytes, and the bytes of such a text.
std::string Hex(const void* bytes, size_t n);
std::vector<uint8_t> Unhex(const std::string& text);

// The emulator the test program runs under (qemu-s390x, qemu-mips), or nullptr when
// it runs natively: the cross builds' CTest runs set OVEX_TEST_EMULATOR.
const char* Emulator();
// The argument vector of a program to start: under the emulator when it is one of
// ours (under the build tree) and the tests run under one; as it is otherwise.
std::vector<std::string> WithEmulator(const std::vector<std::string>& args);

// Paths of the source and build trees.
std::string SourceDir();
std::string BinaryDir();

}  // namespace ovextest
