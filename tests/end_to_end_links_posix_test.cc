// Symbolic links and long paths: an output or an image reached through links, dangling links,
// names as long as a folder allows, and paths near and past the system's limit on a path.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// Through a symbolic link the link stays, and the file it points to is replaced, its new image
// made in that file's folder.
TEST_F(EndToEnd, AnOutputThroughASymbolicLinkReplacesTheFileItPointsTo) {
  write_file("a.cas", demo_file());
  ASSERT_TRUE(fs::create_directory(path("store")));
  write_file("store/b.cas", Bytes(100, 0xEE));
  fs::create_symlink("store/b.cas", path("link.cas"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"a.cas", "link.cas"}, {"-i", "link.cas"}}) {
    ToolRun result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(path("link.cas")));
    EXPECT_EQ(fs::read_symlink(path("link.cas")), "store/b.cas");
    EXPECT_EQ(result.files.size(), 4u);  // a.cas, link.cas@, store/, store/b.cas
  }
  EXPECT_EQ(tool_runner::folder_files(folder_).at("store/b.cas"), fixed(fixed(demo_file())));
}

// An image fixed in place through links the system follows is fixed where they lead, and the
// links stay: a chain of 40 (as many as the system follows), a relative target whose first folder
// has a one-letter name (read from the link's folder, not the run's), a target of one byte.
TEST_F(EndToEnd, AnImageThroughAnyLinkTheSystemFollowsIsFixed) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string named;
    std::string image;  // where the links lead
  };
  std::vector<std::pair<std::string, std::string>> chain;
  chain.reserve(40);
  for (int i = 0; i < 40; ++i) {
    chain.push_back({"l" + std::to_string(i) + ".cas",
                     i < 39 ? "l" + std::to_string(i + 1) + ".cas" : "x.cas"});
  }
  const Row rows[] = {
      {"a chain of 40", chain, "l0.cas", "x.cas"},
      {"a one-letter folder", {{"sub/l.cas", "a/b.cas"}}, "sub/l.cas", "sub/a/b.cas"},
      {"a one-byte target", {{"sub/l.cas", "b"}}, "sub/l.cas", "sub/b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    ASSERT_TRUE(fs::create_directories(path("sub/a")));
    ASSERT_TRUE(fs::create_directories(path("a")));
    write_file("a/b.cas", small_image());  // where a link read from the run's folder would lead
    write_file(row.image, demo_file());
    std::map<std::string, Bytes> after{
        {"a/", {}}, {"a/b.cas", small_image()}, {"sub/", {}}, {"sub/a/", {}}};
    after[row.image] = fixed(demo_file());
    for (const auto& [name, target] : row.links) {
      fs::create_symlink(target, path(name));
      after[name + "@"] = {};
    }
    ToolRun result = run({"-q", "-i", row.named});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files, after);
    for (const auto& [name, target] : row.links) {
      EXPECT_EQ(fs::read_symlink(path(name)), target);
    }
  }
}

// A link that points to no file yet: the file is created where it points, with the mode a new
// output gets, and the link stays.
TEST_F(EndToEnd, AnOutputThroughADanglingSymbolicLinkCreatesTheFile) {
  write_file("a.cas", small_image());
  ASSERT_TRUE(fs::create_directory(path("store")));
  fs::create_symlink("store/target.cas", path("link.cas"));
  ToolRun result = run({"-q", "a.cas", "link.cas", "0", "0"}, {.umask = 022});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", small_image()},
                                          {"link.cas@", {}},
                                          {"store/", {}},
                                          {"store/target.cas", fixed(small_image(), 0, 0)}}));
  EXPECT_EQ(fs::read_symlink(path("link.cas")), "store/target.cas");
  EXPECT_EQ(status_of(path("store/target.cas")).st_mode & 07777, 0644u);
}

// A name as long as a folder allows gets a temporary file named after a part of it that splits no
// UTF-8 character: a new output cut by the file size limit leaves nothing, a whole one is written,
// and it can be fixed in place.
TEST_F(EndToEnd, LongNamesAreWrittenThroughATemporaryFileToo) {
  if (::pathconf(folder_.c_str(), _PC_NAME_MAX) != 255) {
    GTEST_SKIP() << "names in " << folder_ << " are not limited to 255 bytes";
  }
  const std::string names[] = {
      std::string(246, 'n') + ".cas",  // 250 bytes
      std::string(251, 'n') + ".cas",  // 255, the longest a name may be
      "sub/" + std::string(251, 'n') + ".cas",
      std::string(246, '\x80') + ".cas",
      std::string(128, 'a') + std::string(118, '\x80') + ".cas",
  };
  write_file("a.cas", demo_file());
  ASSERT_TRUE(fs::create_directory(path("sub")));
  const std::map<std::string, Bytes> before = {{"a.cas", demo_file()}, {"sub/", {}}};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    ToolRun cut_short = run({"-q", "a.cas", name, "32767", "32767"}, {.file_size_limit = 4096});
    EXPECT_EQ(cut_short.out, "Error: Unable to write file " + name + "\n");
    EXPECT_EQ(cut_short.status, 1);
    EXPECT_EQ(cut_short.files, before);

    ToolRun whole = run({"-q", "a.cas", name, "0", "0"});
    EXPECT_EQ(whole.out, "");
    EXPECT_EQ(whole.status, 0);
    ToolRun in_place = run({"-q", "-i", "--leader=4", "--gap=2", name});
    EXPECT_EQ(in_place.out, "");
    EXPECT_EQ(in_place.status, 0);
    std::map<std::string, Bytes> after = before;
    after[name] = fixed(fixed(demo_file(), 0, 0), 4, 2);
    EXPECT_EQ(in_place.files, after);
    fs::remove(path(name));
  }
}

// A name within a few bytes of the system's limit on a path (PATH_MAX, 4096 with its end here)
// is written as cp would write it: the temporary file beside it is named in its open folder, not
// by a path longer than the limit. A new output, an old one, and an image fixed in place.
TEST_F(EndToEnd, ANameNearThePathLimitIsWritten) {
  auto near_limit = [](const std::string& name) {
    std::string path;
    while (path.size() + name.size() < 4090) {
      path += "./";
    }
    return path + name;
  };
  write_file("a.cas", demo_file());
  write_file("old.cas", Bytes(100, 0xEE));
  write_file("image.cas", demo_file());
  for (const char* output : {"new.cas", "old.cas"}) {
    SCOPED_TRACE(output);
    ToolRun result = run({"-q", "a.cas", near_limit(output)});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.files.at(output), fixed(demo_file()));
  }
  ToolRun in_place = run({"-q", "-i", near_limit("image.cas")});
  EXPECT_EQ(in_place.out, "");
  EXPECT_EQ(in_place.status, 0);
  EXPECT_EQ(in_place.files, (std::map<std::string, Bytes>{{"a.cas", demo_file()},
                                                          {"new.cas", fixed(demo_file())},
                                                          {"old.cas", fixed(demo_file())},
                                                          {"image.cas", fixed(demo_file())}}));
}

// An image fixed in place through a link, and a link it leads to, whose target stands in a folder
// with an absolute path longer than the system's limit on a path: each link is followed by its
// own text. The folders stand beside the test's, which is listed by paths that could not reach
// them.
TEST_F(EndToEnd, AnImageThroughLinksToAFolderPastThePathLimitIsFixed) {
  const std::string deep = folder_ + ".deep";
  const std::string part(200, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  int at = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  auto descend = [&](std::string& path) {  // 12 folders down from `at`
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(::mkdirat(at, part.c_str(), 0700), 0);
      int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
      path += part + "/";
    }
  };
  std::string first;
  std::string second;
  descend(first);
  int middle = ::dup(at);
  descend(second);
  ASSERT_GT(deep.size() + first.size() + second.size(), static_cast<std::size_t>(PATH_MAX));
  int image = ::openat(at, "x.cas", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const Bytes old = demo_file();
  ASSERT_EQ(::write(image, old.data(), old.size()), static_cast<ssize_t>(old.size()));
  ::close(image);
  ASSERT_EQ(::symlinkat((second + "x.cas").c_str(), middle, "hop.cas"), 0);
  fs::create_symlink("../" + fs::path(deep).filename().string() + "/" + first + "hop.cas",
                     path("link.cas"));
  ToolRun result = run({"-q", "-i", "link.cas"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{{"link.cas@", {}}}));
  // The image fixed where it stands, and nothing else left in its folder or the link's.
  for (int folder : {at, middle}) {
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_NE(listing, nullptr);
    std::set<std::string> names;
    while (dirent* entry = ::readdir(listing)) names.insert(entry->d_name);
    ::closedir(listing);
    EXPECT_EQ(names, (folder == at ? std::set<std::string>{".", "..", "x.cas"}
                                   : std::set<std::string>{".", "..", part, "hop.cas"}));
  }
  image = ::openat(at, "x.cas", O_RDONLY | O_CLOEXEC);
  Bytes now(fixed(old).size() + 1);
  EXPECT_EQ(::read(image, now.data(), now.size()), static_cast<ssize_t>(now.size() - 1));
  now.pop_back();
  EXPECT_TRUE(now == fixed(old));
  ::close(image);
  ::close(at);
  ::close(middle);
  EXPECT_EQ(std::system(("rm -rf " + deep).c_str()), 0);  // rm walks a tree past the limit
}

// A run whose folder's absolute path is longer than the system's limit on a path (reached by
// symbolic links, each of a part of it) still replaces an old output named by a short name there:
// nothing needs the absolute path.
TEST_F(EndToEnd, AnOutputInAFolderPastThePathLimitIsReplaced) {
  const std::string part(200, 'p');
  std::string chain;  // 11 folders of 200 bytes: 2211 bytes, twice over past PATH_MAX (4096)
  for (int i = 0; i < 11; ++i) chain += (i > 0 ? "/" : "") + part;
  ASSERT_TRUE(fs::create_directories(path(chain)));
  fs::create_directory_symlink(chain, path("l1"));
  ASSERT_TRUE(fs::create_directories(path("l1/" + chain)));
  fs::create_directory_symlink(chain, path("l1/l2"));
  const std::string deep = path("l1/l2");
  ASSERT_GT(std::string(folder_ + "/" + chain + "/" + chain).size(), std::size_t{PATH_MAX});
  {
    std::ofstream(deep + "/a.cas", std::ios::binary)
        .write(reinterpret_cast<const char*>(demo_file().data()),
               static_cast<std::streamsize>(demo_file().size()));
    std::ofstream(deep + "/b.cas", std::ios::binary).write("old", 3);
  }
  ino_t inode = status_of(deep + "/b.cas").st_ino;
  ToolRun result = tool_runner::run_tool(CASLEADER_PATH, deep, {"-q", "a.cas", "b.cas"}, {});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"a.cas", demo_file()}, {"b.cas", fixed(demo_file())}}));
  EXPECT_NE(status_of(deep + "/b.cas").st_ino, inode);  // a new file in its place
  // Removed through the first link: by its absolute path the second chain is too long to remove.
  std::error_code error;
  fs::remove_all(path("l1/" + part), error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
