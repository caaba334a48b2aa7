#include "Folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "TestSupport.h"

using ovextest::FileExists;
using ovextest::ReadFile;
using ovextest::TempDir;
using ovextest::WriteFile;

namespace {

std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, (size_t)n);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(Folder, GetFullPathCollapsesSlashesAndAddsNoPrefix) {
  struct PathCase {
    const char* in;
    const char* out;
  };
  const PathCase cases[] = {
      {"a//b///c", "a/b/c"}, {"//etc//ovex/", "/etc/ovex/"}, {"config.json", "config.json"}, {"", ""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(Folder_GetFullPath(c.in), g_FolderBuffer);
    EXPECT_STREQ(g_FolderBuffer, c.out) << c.in;
  }
  Folder_GetFullPath("kept");
  EXPECT_STREQ(Folder_GetFullPath(nullptr), "kept");
  // A path that does not fit is never cut: a cut path names another file.
  EXPECT_STREQ(Folder_GetFullPath(std::string(1024, 'x').c_str()), "");
  EXPECT_EQ(Folder_ResolvePath(std::string(1024, 'x').c_str()), nullptr);
  EXPECT_EQ(Folder_ResolvePath(nullptr), nullptr);
  EXPECT_EQ(strlen(Folder_ResolvePath(std::string(1023, 'x').c_str())), 1023u);
  EXPECT_EQ(strlen(Folder_ResolvePath(("a//" + std::string(1021, 'x')).c_str())), 1023u);  // fits once collapsed

  char text[] = "x///y//z";
  EXPECT_STREQ(Folder_RemoveDoubleSlashes(text), "x/y/z");
  strcpy(g_FolderBuffer, "p//q");
  EXPECT_STREQ(Folder_RemoveDoubleSlashes(nullptr), "p/q");
}

TEST(Folder, CreateMakesEveryLevelOnce) {
  TempDir dir;
  EXPECT_EQ(Folder_Create("a/b/c"), 0);
  struct stat st;
  EXPECT_EQ(stat("a/b/c", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Folder_Create("a/b/c"), 1);
  EXPECT_EQ(Folder_Create("a/b/d/"), 0);  // a trailing '/' still counts as made
  EXPECT_EQ(Folder_Create(nullptr), -1);
  EXPECT_EQ(Folder_Create(""), -1);
  EXPECT_EQ(Folder_Create(std::string(1024, 'x').c_str()), -1);
  WriteFile("file", "x");
  EXPECT_EQ(Folder_Create("file"), -1);    // a file in the way is not a folder
  EXPECT_EQ(Folder_Create("file/sub"), -1);
  EXPECT_EQ(_Folder_Create("single"), 0);
  EXPECT_EQ(_Folder_Create("single"), 1);
  EXPECT_EQ(_Folder_Create("x/y"), -1);
  EXPECT_EQ(Folder_CreateRecursive("r/s/t"), 0);
  EXPECT_EQ(Folder_Exists("r/s/t"), 1);
  EXPECT_EQ(Folder_CreateRecursive(""), -1);

  EXPECT_EQ(Folder_Exists("a"), 1);
  EXPECT_EQ(Folder_Exists("file"), 0);
  EXPECT_EQ(Folder_Exists("missing"), 0);
  EXPECT_EQ(Folder_isEmpty("a/b/c"), 1);
  EXPECT_EQ(Folder_isEmpty("a"), 0);
  EXPECT_EQ(Folder_isEmpty("missing"), 1);
}

TEST(Folder, IterationListsEveryEntryWithItsKind) {
  TempDir dir;
  ASSERT_EQ(mkdir("f", 0777), 0);
  ASSERT_EQ(mkdir("f/sub", 0777), 0);
  WriteFile("f/data.tar.gz", "x");
  WriteFile("f/README", "x");
  FolderIterator it;
  ASSERT_EQ(Folder_Open(&it, "f"), 0);
  // The item points into itself (extension, relative path): keep copies of the values.
  struct Seen {
    std::string path, extension;
    int isDirectory, isRegularFile, isDir;
  };
  std::map<std::string, Seen> items;
  while (Folder_HasNext(&it)) {
    FolderItem item;
    ASSERT_EQ(Folder_ReadItem(&it, &item), 0);
    EXPECT_EQ(item.itemName, item.name);
    EXPECT_EQ(item.relativePath, item.path);
    items[item.name] = Seen{item.path, item.extension, item.isDirectory, item.isRegularFile, item.isDir};
    EXPECT_EQ(Folder_Next(&it), 0);
  }
  EXPECT_EQ(Folder_Next(&it), -1);
  FolderItem none;
  EXPECT_EQ(Folder_ReadItem(&it, &none), -1);
  Folder_Close(&it);
  EXPECT_EQ(it.dir, nullptr);

  std::set<std::string> names;
  for (auto& [name, item] : items) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "sub", "data.tar.gz", "README"}));
  const Seen& gz = items["data.tar.gz"];
  EXPECT_EQ(gz.path, "f/data.tar.gz");
  EXPECT_EQ(gz.extension, "gz");
  EXPECT_EQ(gz.isRegularFile, 1);
  EXPECT_EQ(gz.isDirectory, 0);
  EXPECT_EQ(items["README"].extension, "");
  EXPECT_EQ(items["sub"].isDirectory, 1);
  EXPECT_EQ(items["sub"].isDir, 1);

  // An absolute path: the relative pointer drops the leading '/'.
  ASSERT_EQ(Folder_Open(&it, (dir / "f").c_str()), 0);
  FolderItem item;
  ASSERT_EQ(Folder_ReadItem(&it, &item), 0);
  EXPECT_EQ(item.relativePath, item.path + 1);
  Folder_Close(&it);

  EXPECT_EQ(Folder_Open(&it, "missing"), -1);
  EXPECT_EQ(Folder_Open(&it, ""), -1);
  EXPECT_EQ(Folder_Open(nullptr, "f"), -1);
}

// tree/ holds links that point at outside/, a sibling inside the test folder.
void MakeTreeWithLinksOut() {
  ASSERT_EQ(mkdir("outside", 0777), 0);
  WriteFile("outside/keep.txt", "keep");
  ASSERT_EQ(mkdir("outside/inner", 0777), 0);
  WriteFile("outside/inner/deep.txt", "deep");
  ASSERT_EQ(mkdir("tree", 0777), 0);
  WriteFile("tree/top.txt", "top");
  ASSERT_EQ(mkdir("tree/sub", 0777), 0);
  WriteFile("tree/sub/file.txt", "file");
  ASSERT_EQ(mkdir("tree/sub/empty", 0777), 0);
  ASSERT_EQ(symlink("../outside", "tree/dirlink"), 0);
  ASSERT_EQ(symlink("../../outside/keep.txt", "tree/sub/filelink"), 0);
  ASSERT_EQ(symlink("nowhere", "tree/dangling"), 0);
}

TEST(Folder, RemoveAllRemovesLinksWithoutFollowingThem) {
  TempDir dir;
  MakeTreeWithLinksOut();
  EXPECT_EQ(Folder_RemoveAll("tree"), 0);
  EXPECT_EQ(Folder_isEmpty("tree"), 1);
  EXPECT_TRUE(FileExists("tree"));
  EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");
  EXPECT_EQ(ReadFile("outside/inner/deep.txt"), "deep");

  WriteFile("tree/again.txt", "x");
  EXPECT_EQ(Folder_Remove("tree"), 0);
  EXPECT_FALSE(FileExists("tree"));
  EXPECT_EQ(Folder_RemoveAll("missing"), 0);
  EXPECT_EQ(Folder_Remove("missing"), -2);
  EXPECT_TRUE(FileExists("outside/inner/deep.txt"));
}

TEST(Folder, CopyCopiesFilesAndRecreatesFolderLinks) {
  TempDir dir;
  MakeTreeWithLinksOut();
  EXPECT_EQ(Folder_Copy("tree", "copy"), 0);
  EXPECT_EQ(ReadFile("copy/top.txt"), "top");
  EXPECT_EQ(ReadFile("copy/sub/file.txt"), "file");
  EXPECT_EQ(Folder_Exists("copy/sub/empty"), 1);
  // A link to a file becomes a file with its content.
  EXPECT_FALSE(IsLink("copy/sub/filelink"));
  EXPECT_EQ(ReadFile("copy/sub/filelink"), "keep");
  // A link to a folder is recreated, not walked: outside/ is not copied.
  ASSERT_TRUE(IsLink("copy/dirlink"));
  EXPECT_EQ(LinkTarget("copy/dirlink"), "../outside");
  EXPECT_TRUE(IsLink("copy/dangling"));
  EXPECT_EQ(LinkTarget("copy/dangling"), "nowhere");
  EXPECT_EQ(ReadFile("outside/keep.txt"), "keep");

  // A destination given with a trailing '/'.
  EXPECT_EQ(Folder_Copy("tree/sub/empty", "copy2/"), 0);
  EXPECT_EQ(Folder_Exists("copy2"), 1);

  // Copying onto an existing tree reports the existing subfolder after copying it.
  ASSERT_EQ(mkdir("small", 0777), 0);
  ASSERT_EQ(mkdir("small/s", 0777), 0);
  WriteFile("small/s/f.txt", "first");
  EXPECT_EQ(Folder_Copy("small", "small2"), 0);
  WriteFile("small/s/f.txt", "second");
  EXPECT_EQ(Folder_Copy("small", "small2"), -1);
  EXPECT_EQ(ReadFile("small2/s/f.txt"), "second");

  EXPECT_EQ(Folder_Copy("missing", "copy3"), -2);
}

// A folder path of exactly `length` characters under the working folder, made
// component by component.
std::string MakeDeepFolder(size_t length) {
  std::string path;
  while (path.size() + 101 < length) {
    if (!path.empty()) path += '/';
    path.append(100, 'd');
    EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
  }
  path += '/';
  path.append(length - path.size(), 'p');
  EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
  EXPECT_EQ(path.size(), length);
  return path;
}

// Every caller refuses a path beyond the 1023 characters of the shared buffer.
// Cut to 1023 characters, each path below names an existing folder P, which the
// call would otherwise act on.
TEST(Folder, EveryCallerRefusesAPathThatDoesNotFit) {
  TempDir dir;
  const std::string P = MakeDeepFolder(1023);
  WriteFile(P + "/keep.txt", "keep");
  WriteFile("src.txt", "x");
  const std::string longer = P + "/sub";  // missing
  FolderIterator it;
  struct Case {
    const char* call;
    std::function<int()> run;
    int result;
  } cases[] = {
      {"Folder_Remove", [&] { return Folder_Remove(longer.c_str()); }, -3},
      {"Folder_RemoveAll", [&] { return Folder_RemoveAll(longer.c_str()); }, -3},
      {"Folder_Open", [&] { return Folder_Open(&it, longer.c_str()); }, -1},
      {"Folder_Exists", [&] { return Folder_Exists(longer.c_str()); }, 0},
      {"Folder_Copy from", [&] { return Folder_Copy(longer.c_str(), "copy"); }, -4},
      {"Folder_Copy to", [&] { return Folder_Copy("tree", (P + "/./sub").c_str()); }, -4},
      {"Folder_CreateRecursive", [&] { return Folder_CreateRecursive((longer + "/x").c_str()); }, -1},
  };
  ASSERT_EQ(mkdir("tree", 0777), 0);
  WriteFile("tree/f.txt", "f");
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.result) << c.call;
    EXPECT_EQ(ReadFile(P + "/keep.txt"), "keep") << c.call;
  }
  EXPECT_FALSE(FileExists("copy"));
  EXPECT_FALSE(FileExists(P + "/sub"));
  EXPECT_FALSE(FileExists(P + "/f.txt"));
  EXPECT_EQ(Folder_Remove(nullptr), -3);
  EXPECT_EQ(Folder_RemoveAll(nullptr), -3);
}

// Links inside the destination are never written through.
TEST(Folder, CopyNeverWritesThroughADestinationLink) {
  TempDir dir;
  ASSERT_EQ(mkdir("outside", 0777), 0);
  WriteFile("outside/victim.txt", "victim");
  ASSERT_EQ(mkdir("src", 0777), 0);
  ASSERT_EQ(mkdir("src/sub", 0777), 0);
  WriteFile("src/sub/file.txt", "from src");
  WriteFile("src/victim.txt", "from src");
  ASSERT_EQ(mkdir("dst", 0777), 0);
  ASSERT_EQ(symlink("../outside", "dst/sub"), 0);
  ASSERT_EQ(symlink("../outside/victim.txt", "dst/victim.txt"), 0);

  EXPECT_EQ(Folder_Copy("src", "dst"), -1);  // the subfolder's place is taken by a link
  EXPECT_FALSE(FileExists("outside/file.txt"));
  EXPECT_EQ(ReadFile("outside/victim.txt"), "victim");
  EXPECT_TRUE(IsLink("dst/sub"));
}

// A destination that is the source or lies inside it is refused before anything is made.
TEST(Folder, CopyRefusesADestinationInsideTheSource) {
  TempDir dir;
  ASSERT_EQ(mkdir("a", 0777), 0);
  WriteFile("a/f.txt", "f");
  ASSERT_EQ(symlink("a", "link"), 0);
  struct Case {
    std::string destination;
    int result;
  } cases[] = {
      {"a/b", -4}, {"a", -4}, {"a/", -4}, {"./a/x/../b", -4}, {"link/b", -4},
      {dir / "a/c/d", -4}, {"x/../a/e", -4}, {"ab", 0}, {"a/../copy", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Folder_Copy("a", c.destination.c_str()), c.result) << c.destination;
    if (c.result == 0) {
      EXPECT_EQ(ReadFile(c.destination + "/f.txt"), "f") << c.destination;
    }
  }
  EXPECT_EQ(Folder_isEmpty("a"), 0);
  EXPECT_FALSE(FileExists("a/b"));
  EXPECT_FALSE(FileExists("a/c"));
  EXPECT_FALSE(FileExists("a/e"));
  EXPECT_FALSE(FileExists("x"));
  EXPECT_EQ(Folder_Copy("link", "a/b"), -4);  // the source reached through a link
  EXPECT_EQ(Folder_Copy(nullptr, "b"), -4);
}

TEST(Folder, MoveUsesThePathsAsGiven) {
  TempDir dir;
  ASSERT_EQ(mkdir("m", 0777), 0);
  EXPECT_EQ(Folder_Move("m", "n"), 0);
  EXPECT_EQ(Folder_Exists("n"), 1);
  EXPECT_EQ(Folder_Rename("n", "o"), 0);
  EXPECT_EQ(Folder_Rename("n", "p"), -1);
}

}  // namespace
