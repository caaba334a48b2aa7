#include "Folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  EXPECT_EQ(strlen(Folder_GetFullPath(std::string(2000, 'x').c_str())), 1023u);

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

TEST(Folder, MoveUsesThePathsAsGiven) {
  TempDir dir;
  ASSERT_EQ(mkdir("m", 0777), 0);
  EXPECT_EQ(Folder_Move("m", "n"), 0);
  EXPECT_EQ(Folder_Exists("n"), 1);
  EXPECT_EQ(Folder_Rename("n", "o"), 0);
  EXPECT_EQ(Folder_Rename("n", "p"), -1);
}

}  // namespace
