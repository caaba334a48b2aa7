// Chunker, path rules and the tree walk, in a temporary data folder. Chunk ids
// and file hashes are checked against sha256sum; links point into a second
// temporary folder standing in for a folder outside the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Snapshots/SnapshotsChunker.h"
#include "Snapshots/SnapshotsPath.h"
#include "Snapshots/SnapshotsWalk.h"
#include "TestSupport.h"

using ovextest::TempDir;

namespace {

std::string Sha256sum(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char line[200] = "";
  if (pipe) {
    if (!fgets(line, sizeof(line), pipe)) line[0] = 0;
    pclose(pipe);
  }
  return std::string(line).substr(0, 64);
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = (uint8_t)(seed >> 24);
  }
  return bytes;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Reference cut over the rule, independent of the buffer handling.
std::vector<size_t> Cuts(const std::vector<uint8_t>& data) {
  std::vector<size_t> cuts;
  size_t at = 0;
  while (at < data.size()) {
    long n = SnapshotsChunker_Cut(data.data() + at, (long)(data.size() - at));
    cuts.push_back((size_t)n);
    at += (size_t)n;
  }
  return cuts;
}

json_t* Array(std::initializer_list<const char*> items) {
  json_t* array = json_array();
  for (const char* item : items) json_array_append_new(array, json_string(item));
  return array;
}

std::set<std::string> Walk(json_t* roots, json_t* exclude, int reportDirs, int apply) {
  std::set<std::string> seen;
  SnapshotsWalk* walk = SnapshotsWalk_Create(roots, exclude, nullptr, reportDirs, apply);
  EXPECT_TRUE(walk);
  SnapshotsWalkEntry entry;
  while (SnapshotsWalk_Next(walk, &entry) == 1) seen.insert(std::string(entry.path) + (entry.isDir ? "/" : ""));
  SnapshotsWalk_Destroy(walk);
  return seen;
}

}  // namespace

TEST(SnapshotsChunker, CutRuleSizes) {
  std::vector<uint8_t> zeros(70000, 0);
  EXPECT_EQ(0, SnapshotsChunker_Cut(zeros.data(), 0));
  EXPECT_EQ(2048, SnapshotsChunker_Cut(zeros.data(), 2048));
  // Gear[0] shifted in keeps high bits set in a run of zeros? Check the rule by hand.
  uint32_t h = 0;
  long expect = 32768;
  for (long i = 2048; i < 32768; i++) {
    h = (h << 1) + SnapshotsChunker_Gear[0];
    uint32_t mask = i < 8192 ? 0xFFFE0000u : 0xFFE00000u;
    if ((h & mask) == 0) {
      expect = i + 1;
      break;
    }
  }
  EXPECT_EQ(expect, SnapshotsChunker_Cut(zeros.data(), 70000));
  std::vector<uint8_t> random = Random(200000, 7);
  for (size_t at = 0; at < random.size();) {
    long n = SnapshotsChunker_Cut(random.data() + at, (long)(random.size() - at));
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 32768);
    if (at + (size_t)n < random.size()) {
      ASSERT_GT(n, 2048);
    }
    at += (size_t)n;
  }
  EXPECT_EQ(0xA61EFCF6u, SnapshotsChunker_Gear[0]);
  EXPECT_EQ(0xBF5684DFu, SnapshotsChunker_Gear[3]);
}

TEST(SnapshotsChunker, ParseHex) {
  uint8_t id[32];
  std::string good = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(0, SnapshotsChunker_ParseHex(good.c_str(), id));
  char back[65];
  SnapshotsChunker_Hex(id, back);
  EXPECT_EQ(good, back);
  std::string upper = good;
  upper[0] = 'E';
  for (const std::string& bad : {upper, good + "0", good.substr(0, 63), good.substr(0, 63) + "g"})
    EXPECT_EQ(-1, SnapshotsChunker_ParseHex(bad.c_str(), id)) << bad;
  EXPECT_EQ(-1, SnapshotsChunker_ParseHex(nullptr, id));
}

TEST(SnapshotsChunker, FilesMatchSha256sum) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"empty", {}},
                             {"b2048", Random(2048, 1)},
                             {"b2049", Random(2049, 2)},
                             {"b3000", Random(3000, 3)},
                             {"ones", std::vector<uint8_t>(100000, 0x41)},
                             {"big", Random(300000, 4)}};
  for (const Case& c : cases) {
    Write(c.name, c.bytes);
    SnapshotsChunker chunker;
    ASSERT_EQ(0, SnapshotsChunker_Open(&chunker, c.name));
    std::vector<size_t> expected = Cuts(c.bytes);
    size_t at = 0, index = 0;
    uint8_t id[32];
    uint32_t length;
    int rc;
    while ((rc = SnapshotsChunker_Next(&chunker, id, &length)) == 1) {
      ASSERT_LT(index, expected.size());
      EXPECT_EQ(expected[index], length) << c.name;
      std::string part = std::string(c.name) + ".part";
      Write(part, std::vector<uint8_t>(c.bytes.begin() + (long)at, c.bytes.begin() + (long)(at + length)));
      char hex[65];
      SnapshotsChunker_Hex(id, hex);
      EXPECT_EQ(Sha256sum(part), hex);
      at += length;
      index++;
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(expected.size(), index);
    EXPECT_EQ(c.bytes.size(), chunker.total);
    uint8_t hash[32];
    char hex[65];
    SnapshotsChunker_FileHash(&chunker, hash);
    SnapshotsChunker_Hex(hash, hex);
    EXPECT_EQ(Sha256sum(c.name), hex) << c.name;
    SnapshotsChunker_Close(&chunker);
    SnapshotsChunker_Close(&chunker);
  }
  SnapshotsChunker chunker;
  EXPECT_EQ(-1, SnapshotsChunker_Open(&chunker, "missing"));
  uint8_t id[32];
  uint32_t length;
  EXPECT_EQ(-1, SnapshotsChunker_Next(&chunker, id, &length));
}

// The cuts of an independent python3 chunker written from the rule, over random
// data, runs of one byte and the boundary sizes.
TEST(SnapshotsChunker, SameCutsAsPythonPeer) {
  TempDir dir;
  const std::string script = ovextest::SourceDir() + "/tests/tools/snapshots/chunks.py";
  const std::string source = ovextest::SourceDir() + "/src/Libs/Snapshots/SnapshotsChunker.cpp";
  std::vector<std::vector<uint8_t>> files = {Random(2048, 9), Random(2049, 10), Random(32768, 11),
                                             Random(32769, 12), Random(65537, 13), Random(400000, 14),
                                             std::vector<uint8_t>(90000, 0xFF)};
  for (size_t i = 0; i < files.size(); i++) {
    Write("f", files[i]);
    SnapshotsChunker chunker;
    ASSERT_EQ(0, SnapshotsChunker_Open(&chunker, "f"));
    std::string ours;
    uint8_t id[32];
    uint32_t length;
    while (SnapshotsChunker_Next(&chunker, id, &length) == 1) {
      char hex[65];
      SnapshotsChunker_Hex(id, hex);
      ours += std::to_string(length) + " " + hex + "\n";
    }
    SnapshotsChunker_Close(&chunker);
    std::string theirs;
    FILE* pipe = popen(("/usr/bin/python3 " + script + " " + source + " f").c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) theirs.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe));
    EXPECT_EQ(theirs, ours) << "file " << i;
  }
}

TEST(SnapshotsPath, Validity) {
  std::string long256(256, 'a');
  struct Case {
    std::string path;
    int stored, config;
  } cases[] = {{"a/b", 1, 1},        {"a//b", 0, 0},          {"/a", 0, 0},         {"a/", 0, 0},
               {"a/./b", 0, 0},      {"a/../b", 0, 0},        {"a\\b", 0, 0},       {long256, 0, 0},
               {"logs/*.json", 0, 1}, {"lo*/x.json", 0, 0},   {".env", 1, 1},       {"", 0, 0},
               {std::string(255, 'a'), 1, 1}, {"a/?", 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored, SnapshotsPath_Valid(c.path.c_str())) << c.path;
    EXPECT_EQ(c.config, SnapshotsPath_ValidConfigPath(c.path.c_str())) << c.path;
  }
}

TEST(SnapshotsPath, GlobSelectionAndExclusion) {
  struct G {
    const char *pattern, *text;
    int match;
  } globs[] = {{"*.json", "a.json", 1}, {"*.json", "d/a.json", 0}, {"a?c", "abc", 1}, {"a?c", "a/c", 0},
               {"*", "", 1},           {"a*b*c", "axxbyyc", 1},    {"a*", "a/b", 0},  {"x", "X", 0}};
  for (const G& g : globs)
    EXPECT_EQ(g.match, SnapshotsPath_Glob(g.pattern, strlen(g.pattern), g.text, strlen(g.text)))
        << g.pattern << " " << g.text;

  struct S {
    const char *config, *path;
    int selected;
  } selections[] = {{"logs", "logs", 1},           {"logs", "logs/a", 1},         {"logs", "logsx", 0},
                    {"logs/*.json", "logs/a.json", 1}, {"logs/*.json", "logs/a.json/x", 1},
                    {"logs/*.json", "logs/a.txt", 0},  {"logs/*.json", "logs", 0}, {"*.ics", "b.ics", 1},
                    {"*.ics", "d/b.ics", 0}};
  for (const S& s : selections) EXPECT_EQ(s.selected, SnapshotsPath_Selected(s.config, s.path)) << s.config;
  json_t* paths = Array({"a", "logs/*.json"});
  EXPECT_EQ(1, SnapshotsPath_SelectedByAny(paths, "logs/x.json"));
  EXPECT_EQ(0, SnapshotsPath_SelectedByAny(paths, "b"));
  EXPECT_EQ(0, SnapshotsPath_SelectedByAny(nullptr, "a"));
  json_decref(paths);

  json_t* exclude = Array({"apps/97c98d9a-ae4a-4945-9945-fe612965794f/config.json", "big/", "d/*.bin"});
  struct E {
    const char* path;
    int isDir, excluded;
  } exclusions[] = {{"tmp", 1, 1},
                    {"tmp", 0, 0},
                    {"a/tmp/x", 0, 1},
                    {"a/.cache/x", 0, 1},
                    {"a/.env", 0, 1},
                    {"x.key", 0, 1},
                    {"owner.trust.bak", 0, 1},
                    {"a/certs/c.pem", 0, 1},
                    {"a/b.tmp", 0, 1},
                    {"apps/97c98d9a-ae4a-4945-9945-fe612965794f/index.jsonl", 0, 1},
                    {"apps/97c98d9a-ae4a-4945-9945-fe612965794f/config.json", 0, 0},
                    {"apps/97c98d9a-ae4a-4945-9945-fe612965794f", 1, 0},
                    {"apps/97c98d9a-ae4a-4945-9945-fe612965794f", 0, 1},
                    {"big", 1, 1},
                    {"big", 0, 0},
                    {"x/big/y", 0, 1},
                    {"d/a.bin", 0, 1},
                    {"d/a.bin/z", 0, 1},
                    {"e/d/a.bin", 0, 0},
                    {"plain.json", 0, 0}};
  for (const E& e : exclusions)
    EXPECT_EQ(e.excluded, SnapshotsPath_Excluded(e.path, e.isDir, exclude, nullptr)) << e.path;
  EXPECT_EQ(1, SnapshotsPath_Excluded(nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(0, SnapshotsPath_PatternMatch("/", "a", 1));
  EXPECT_EQ(0, SnapshotsPath_PatternMatch("", "a", 1));
  json_decref(exclude);
}

TEST(SnapshotsWalk, LinksDepthAndWildcards) {
  TempDir outside(false);
  ovextest::WriteFile(outside / "secret", "x");
  mkdir((outside / "b").c_str(), 0755);
  ovextest::WriteFile(outside / "b/inner", "y");
  TempDir dir;
  mkdir("a", 0755);
  mkdir("a/sub", 0755);
  ovextest::WriteFile("a/f", "1");
  ovextest::WriteFile("a/sub/g", "2");
  ovextest::WriteFile("a/x.key", "k");
  mkdir("a/tmp", 0755);
  ovextest::WriteFile("a/tmp/t", "t");
  ASSERT_EQ(0, symlink((outside / "secret").c_str(), "a/linkfile"));
  ASSERT_EQ(0, symlink(outside.path().c_str(), "a/linkdir"));
  ASSERT_EQ(0, symlink("missing", "a/dangling"));
  ASSERT_EQ(0, symlink(outside.path().c_str(), "linked"));
  mkdir("logs", 0755);
  ovextest::WriteFile("logs/1.json", "{}");
  ovextest::WriteFile("logs/2.txt", "");
  mkdir("logs/d.json", 0755);
  ovextest::WriteFile("logs/d.json/in", "");

  json_t* roots = Array({"a", "linked", "linked/b", "linked/secret", "logs/*.json", "a/linkdir/b", "missing"});
  std::set<std::string> files = Walk(roots, nullptr, 0, 1);
  EXPECT_EQ((std::set<std::string>{"a/f", "a/sub/g", "logs/1.json", "logs/d.json/in"}), files);
  std::set<std::string> withDirs = Walk(roots, nullptr, 1, 1);
  EXPECT_EQ((std::set<std::string>{"a/f", "a/sub/", "a/sub/g", "logs/1.json", "logs/d.json/in"}), withDirs);
  std::set<std::string> unfiltered = Walk(roots, nullptr, 0, 0);
  EXPECT_TRUE(unfiltered.count("a/x.key") && unfiltered.count("a/tmp/t"));
  json_decref(roots);

  // Depth: a root folder has depth 1; a folder of depth 16 is entered, 17 is not.
  std::string path = "deep";
  mkdir(path.c_str(), 0755);
  for (int depth = 2; depth <= 17; depth++) {
    path += "/d";
    mkdir(path.c_str(), 0755);
    ovextest::WriteFile(path + "/f", "");
  }
  json_t* deep = Array({"deep"});
  std::set<std::string> deepFiles = Walk(deep, nullptr, 1, 1);
  size_t count16 = 0, count17 = 0;
  for (const std::string& p : deepFiles) {
    size_t levels = 1 + (size_t)std::count(p.begin(), p.end(), '/');
    if (p.back() == '/') levels--;
    if (p.back() == '/' && levels == 16) count16++;
    if (p.back() == '/' && levels == 17) count17++;
  }
  EXPECT_EQ(1u, count16);
  EXPECT_EQ(0u, count17);
  // Files inside the depth-16 folder are produced, those of depth 17 are not.
  EXPECT_EQ(15u, std::count_if(deepFiles.begin(), deepFiles.end(), [](const std::string& p) { return p.back() == 'f'; }));
  json_decref(deep);
}

std::set<std::string> Lines(const std::string& command) {
  std::set<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  char line[1024];
  while (pipe && fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.insert(text);
  }
  if (pipe) pclose(pipe);
  return lines;
}

// Exclusion against git check-ignore (patterns without '[', '!', '\\', '**' or
// a leading '/'), and the walk's set against find -P.
TEST(SnapshotsWalk, AgreesWithGitAndFind) {
  TempDir outside(false);
  ovextest::WriteFile(outside / "o", "");
  TempDir dir;
  ASSERT_EQ(0, system("git init -q . 2>/dev/null"));
  const char* patterns[] = {"big/", "d/*.bin", "*.log", "x/y", "a?c", "n*e/", "*.key", "owner.trust*",
                            "certs/", "tmp/", "*.tmp", ".*"};
  std::string gitignore;
  json_t* exclude = json_array();
  for (const char* p : patterns) {
    gitignore += std::string(p) + "\n";
    json_array_append_new(exclude, json_string(p));
  }
  ovextest::WriteFile(".gitignore", gitignore);
  for (const char* folder : {"r", "r/big", "r/big/c", "r/d", "r/e", "r/e/d", "r/x", "r/x/y", "r/x/y/z", "r/name",
                             "r/nope", "r/tmp", "r/certs", "r/.hid", "d", "x", "x/y", "big"})
    mkdir(folder, 0755);
  for (const char* file : {"r/big/c/f", "r/d/a.bin", "r/e/d/a.bin", "r/q.log", "r/x/y/z/w", "r/x/yy", "r/abc",
                           "r/abcd", "r/name/in", "r/nope/in", "r/tmp/t", "r/certs/c", "r/.hid/h", "r/k.key",
                           "r/owner.trust.1", "r/a.tmp", "r/plain", "d/a.bin", "d/b.bin.txt", "x/y/w", "big/b",
                           "tmp"})
    ovextest::WriteFile(file, "");
  ASSERT_EQ(0, symlink(outside.path().c_str(), "r/link"));
  std::set<std::string> all = Lines("find -P r d x big tmp \\( -type f -o -type d \\) | LC_ALL=C sort");
  std::string arguments;
  for (const std::string& p : all) arguments += " '" + p + "'";
  std::set<std::string> ignored = Lines("git check-ignore --no-index" + arguments);
  EXPECT_GT(ignored.size(), 15u);
  EXPECT_LT(ignored.size(), all.size() - 5);
  for (const std::string& p : all) {
    SnapshotsStat st;
    ASSERT_EQ(0, SnapshotsPath_StatPath(p.c_str(), &st));
    EXPECT_EQ(ignored.count(p) ? 1 : 0, SnapshotsPath_Excluded(p.c_str(), st.isDir, exclude, nullptr)) << p;
  }
  json_t* roots = Array({"r", "d", "x", "big", "tmp"});
  std::set<std::string> files = Lines("find -P r d x big tmp -type f | LC_ALL=C sort");
  EXPECT_EQ(files, Walk(roots, nullptr, 0, 0));
  std::set<std::string> kept;
  for (const std::string& f : files)
    if (!ignored.count(f)) kept.insert(f);
  EXPECT_EQ(kept, Walk(roots, exclude, 0, 1));
  json_decref(roots);
  json_decref(exclude);
}

TEST(SnapshotsPath, FileOperations) {
  TempDir outside(false);
  ovextest::WriteFile(outside / "keep", "k");
  TempDir dir;
  EXPECT_EQ(0, SnapshotsPath_CreateParents("x/y/z/file"));
  SnapshotsStat st;
  ASSERT_EQ(0, SnapshotsPath_StatPath("x/y/z", &st));
  EXPECT_TRUE(st.exists && st.isDir);
  ASSERT_EQ(0, SnapshotsPath_StatPath("nope/deeper", &st));
  EXPECT_FALSE(st.exists);
  ovextest::WriteFile("x/y/z/file", "data");
  EXPECT_EQ(0, SnapshotsPath_SetMeta("x/y/z/file", 1600000000, 0640, 1));
  ASSERT_EQ(0, SnapshotsPath_StatPath("x/y/z/file", &st));
  EXPECT_EQ(1600000000, st.mtime);
  EXPECT_EQ(0640u, st.mode);
  // setuid, setgid and sticky bits of a stored mode are never applied.
  EXPECT_EQ(0, SnapshotsPath_SetMeta("x/y/z/file", 1600000000, 07755, 1));
  ASSERT_EQ(0, SnapshotsPath_StatPath("x/y/z/file", &st));
  EXPECT_EQ(0755u, st.mode);
  EXPECT_EQ(4u, st.size);
  EXPECT_EQ(-1, SnapshotsPath_CreateParents(""));
  EXPECT_EQ(0, SnapshotsPath_CreateParents("plain"));

  ASSERT_EQ(0, symlink(outside.path().c_str(), "x/out"));
  EXPECT_EQ(1, SnapshotsPath_IsLink("x/out"));
  EXPECT_EQ(1, SnapshotsPath_ThroughLink("x/out/keep"));
  EXPECT_EQ(0, SnapshotsPath_ThroughLink("x/y/z/file"));
  // No folder is made through the link, and the path is refused.
  EXPECT_EQ(-2, SnapshotsPath_CreateParents("x/out/new/file"));
  EXPECT_FALSE(ovextest::FileExists(outside / "new"));
  // The link is neither followed nor removed, so its folder stays.
  EXPECT_EQ(-1, SnapshotsPath_RemoveTree("x"));
  EXPECT_FALSE(ovextest::FileExists("x/y"));
  EXPECT_EQ(1, SnapshotsPath_IsLink("x/out"));
  EXPECT_TRUE(ovextest::FileExists(outside / "keep"));

  ovextest::WriteFile("r1", "1");
  EXPECT_EQ(0, SnapshotsPath_Rename("r1", "r2"));
  EXPECT_EQ(-1, SnapshotsPath_Rename("r1", "r3"));
}
