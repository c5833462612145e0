// The real executable, run in a fresh folder on images made here: standard output, standard
// error, the exit status and every file the run left behind, byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/image_builder.h"
#include "tests/reference_model.h"

namespace {

using namespace testing_images;

const std::string BANNER =
    "\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n";
const std::string USAGE = std::string("Usage: ") + CASLEADER_PATH +
                          " filename[.CAS] outputname[.CAS] [leader size [interblocksize]]\n";

// Where a run's standard output goes when it is not a file: a pipe read by the test, a terminal,
// or a pipe whose reader has already gone (as when `head` has read all it wants).
enum class Screen { PIPE, TERMINAL, GONE };

// How a run is set up beyond its arguments.
struct RunSetup {
  const char* stdout_path = nullptr;  // standard output to this file, else as `screen` says
  Screen screen = Screen::PIPE;       // a terminal is in raw mode, so that the bytes pass unchanged
  std::vector<int> closed = {};       // descriptors closed for the run
  rlim_t file_size_limit = RLIM_INFINITY;  // as `ulimit -f` sets it, in bytes
};

struct ToolRun {
  std::string out;
  std::string err;
  int status;
  std::map<std::string, Bytes> files;  // every file in the folder; a folder as "name/"
};

// How long one run of the tool may take before it is killed and the test fails.
constexpr std::chrono::seconds DEADLINE{60};

// Reads both descriptors (-1 for none) to their ends, or until the deadline. Returns false if the
// deadline came first.
bool read_both(int out_fd, int err_fd, std::string& out, std::string& err,
               std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&out, &err};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? false : (ADD_FAILURE() << "poll failed", false);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;  // the end, or a terminal whose other side has closed (EIO)
      }
    }
  }
  return true;
}

Bytes file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class EndToEnd : public ::testing::Test {
 protected:
  // A fresh scratch folder under TMPDIR (or /tmp), removed after the test whatever its result.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/casleader-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    folder_ = pattern;
  }

  void TearDown() override {
    std::error_code error;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(folder_, error);
    EXPECT_FALSE(error) << folder_ << ": " << error.message();
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  void write_file(const std::string& name, const Bytes& bytes) const {
    std::ofstream file(path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }

  // Runs casleader with these arguments in the folder, set up as `setup` says. The run starts
  // with SIGPIPE and SIGXFSZ at their defaults, whatever the test runner has made of them, and
  // holds no descriptor of the test's but its standard streams. A run that outlives DEADLINE is
  // killed, and the test fails.
  ToolRun run(const std::vector<std::string>& arguments, const RunSetup& setup = {}) const {
    int out_pipe[2];
    int err_pipe[2];
    if (setup.screen == Screen::TERMINAL) {
      EXPECT_EQ(::openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr), 0);
      termios mode{};
      EXPECT_EQ(::tcgetattr(out_pipe[1], &mode), 0);
      ::cfmakeraw(&mode);
      EXPECT_EQ(::tcsetattr(out_pipe[1], TCSANOW, &mode), 0);
      ::fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(out_pipe[1], F_SETFD, FD_CLOEXEC);
    } else {
      EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    }
    if (setup.screen == Screen::GONE) {
      ::close(out_pipe[0]);
      out_pipe[0] = -1;
    }
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    pid_t child = ::fork();
    if (child == 0) {
      int out = setup.stdout_path ? ::open(setup.stdout_path, O_WRONLY | O_CLOEXEC) : out_pipe[1];
      if (::chdir(folder_.c_str()) != 0 || out < 0) _exit(127);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      if (out_pipe[0] >= 0) ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGXFSZ, SIG_DFL);
      rlimit limit{setup.file_size_limit, setup.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      for (int fd : setup.closed) ::close(fd);
      std::vector<char*> argv{const_cast<char*>(CASLEADER_PATH)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(CASLEADER_PATH, argv.data());
      _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ToolRun result;
    if (!read_both(out_pipe[0], err_pipe[0], result.out, result.err, deadline)) {
      ::kill(child, SIGKILL);
      ADD_FAILURE() << "casleader ran past the deadline of " << DEADLINE.count() << " s: killed";
    }
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    collect(folder_, "", result.files);
    return result;
  }

  static void collect(const std::string& folder, const std::string& prefix,
                      std::map<std::string, Bytes>& files) {
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string full = folder + "/" + name;
      struct stat status {};
      ASSERT_EQ(::lstat(full.c_str(), &status), 0);
      if (S_ISDIR(status.st_mode)) {
        files[prefix + name + "/"] = {};
        collect(full, prefix + name + "/", files);
      } else if (S_ISLNK(status.st_mode)) {
        files[prefix + name + "@"] = {};
      } else {
        files[prefix + name] = file_bytes(full);
      }
    }
    ::closedir(dir);
  }

  std::string folder_;
};

std::string fixing(const std::string& in, const std::string& out, int leader, int gap) {
  return "Fixing " + in + " to " + out + " with " + std::to_string(leader) + " byte leader, " +
         std::to_string(gap) + " byte block gap\n";
}

Bytes small_image() { return join({leader(2), block(0x01, {0x41, 0x42}), leader(1)}); }

TEST_F(EndToEnd, UsageTextWithoutTwoNamesOrWithAQuestionMark) {
  const std::vector<std::string> cases[] = {{}, {"game"}, {"/?", "out"}, {"-?", "out", "7"}};
  for (const auto& arguments : cases) {
    ToolRun result = run(arguments);
    EXPECT_EQ(result.out, BANNER + USAGE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.files.empty());  // nothing opened, nothing created
  }
}

TEST_F(EndToEnd, FixesTheDemoFileWithTheDefaultCounts) {
  Bytes name = block(0x00, name_data("DEMO", 2, 0x0E1F, 0x0E00));
  Bytes data = block(0x01, {0x41, 0x42});
  Bytes bad = block_with_checksum(0x01, {0x3C}, 0x00);
  Bytes end = block(0xFF, {});
  write_file("demo.cas",
             join({leader(5), name, leader(3), data, Bytes{0x12}, bad, end, leader(9)}));
  ToolRun result = run({"demo.cas", "fixed.cas"});
  EXPECT_EQ(result.out, BANNER + fixing("demo.cas", "fixed.cas", 512, 8) +
                            "Block 001: Type 00 Length 015\n"
                            "\tFilename: \"DEMO    \"\n"
                            "\tFiletype: BINARY\n"
                            "\tAscii flag: 00\n"
                            "\tGap flag  : 00\n"
                            "\tStart Addr: 0e1f\n"
                            "\tLoad Addr : 0e00\n"
                            "Block 002: Type 01 Length 002\n"
                            "Block 003: Type 01 Length 001\n"
                            "Block 003: Fails checksum\n"
                            "Block 004: Type ff Length 000\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("fixed.cas"),
            join({leader(521), name, leader(513), leader(9), data, leader(1), leader(9), bad,
                  leader(1), leader(9), end, leader(1)}));
}

TEST_F(EndToEnd, CompletesNamesAndReadsCounts) {
  struct Case {
    std::vector<std::string> arguments;
    const char* input;   // the file the run must read
    const char* output;  // the file it must write
    int leader;
    int gap;
  };
  const Case cases[] = {
      {{"GAME", "OUT"}, "GAME.CAS", "OUT.CAS", 512, 8},
      {{"game.dat", "out."}, "game.dat", "out.", 512, 8},
      {{"a.cas", "b.cas", "1000"}, "a.cas", "b.cas", 1000, 8},
      {{"a.cas", "b.cas", "100", "0", "extra"}, "a.cas", "b.cas", 100, 0},
      {{"a.cas", "b.cas", "abc"}, "a.cas", "b.cas", 0, 8},
      {{"a.cas", "b.cas", "-1", "65535"}, "a.cas", "b.cas", 0, 0},
      {{"a.cas", "b.cas", "65537", " +3x"}, "a.cas", "b.cas", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    write_file(c.input, small_image());
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, BANNER + fixing(c.input, c.output, c.leader, c.gap) +
                              "Block 001: Type 01 Length 002\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at(c.output), join({leader(static_cast<std::size_t>(c.gap) + 1),
                                               block(0x01, {0x41, 0x42}), leader(1)}));
    std::remove(path(c.input).c_str());
    std::remove(path(c.output).c_str());
  }
}

TEST_F(EndToEnd, ReplacesAnExistingOutputWhole) {
  write_file("a.cas", small_image());
  write_file("b.cas", Bytes(5000, 0xEE));
  ToolRun result = run({"a.cas", "b.cas", "0", "0"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("b.cas"), join({leader(1), block(0x01, {0x41, 0x42}), leader(1)}));
}

TEST_F(EndToEnd, AnInputWithoutBlocksGivesAnEmptyImage) {
  write_file("noise.cas", {0x55, 0x55, 0x00, 0x3B});
  ToolRun result = run({"noise.cas", "out.cas"});
  EXPECT_EQ(result.out, BANNER + fixing("noise.cas", "out.cas", 512, 8));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.files.at("out.cas"), Bytes{});
}

TEST_F(EndToEnd, InputThatCannotBeOpenedOrRead) {
  ToolRun missing = run({"missing.cas", "out.cas"});
  EXPECT_EQ(missing.out, BANNER + "Error: Unable to open file missing.cas\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.files.empty());  // no output created

  ASSERT_EQ(::mkdir(path("tapes.d").c_str(), 0755), 0);
  ToolRun folder = run({"tapes.d", "out.cas"});
  EXPECT_EQ(folder.out,
            BANNER + fixing("tapes.d", "out.cas", 512, 8) + "Error: Unable to read file tapes.d\n");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "");
  // The output was opened before the first read failed: it is left, empty.
  EXPECT_EQ(folder.files, (std::map<std::string, Bytes>{{"out.cas", {}}, {"tapes.d/", {}}}));
}

TEST_F(EndToEnd, OutputThatCannotBeCreated) {
  write_file("a.cas", small_image());
  const char* outputs[] = {"no/such/folder/out.cas", "."};
  for (const char* output : outputs) {
    ToolRun result = run({"a.cas", output});
    EXPECT_EQ(result.out, BANNER + "Error: Unable to write file " + output + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files.at("a.cas"), small_image());
  }
}

TEST_F(EndToEnd, RefusesToWriteOverItsInput) {
  write_file("a.cas", small_image());
  ASSERT_EQ(::symlink("a.cas", path("link.cas").c_str()), 0);
  ASSERT_EQ(::link(path("a.cas").c_str(), path("hard.cas").c_str()), 0);
  ASSERT_EQ(::mkdir(path("sub.d").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"a.cas", "a.cas"}, "Error: a.cas and a.cas are the same file\n"},
      {{"a.cas", "./a.cas"}, "Error: a.cas and ./a.cas are the same file\n"},
      {{"a.cas", "sub.d/../a.cas"}, "Error: a.cas and sub.d/../a.cas are the same file\n"},
      {{"a.cas", "link.cas"}, "Error: a.cas and link.cas are the same file\n"},
      {{"link.cas", "hard.cas"}, "Error: link.cas and hard.cas are the same file\n"},
      {{"a", "a.cas"}, nullptr},  // "a" reads a.CAS, which does not exist
  };
  for (const Case& c : cases) {
    ToolRun result = run(c.arguments);
    EXPECT_EQ(result.out, BANNER + (c.message ? c.message : "Error: Unable to open file a.CAS\n"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.size(), 4u);  // nothing created
    EXPECT_EQ(result.files.at("a.cas"), small_image());
    EXPECT_EQ(result.files.at("hard.cas"), small_image());
  }
}

TEST_F(EndToEnd, AFullDiskIsAWriteError) {
  // A small image fails at the last flush, a large one with long leaders in the middle of the pass.
  Bytes many = repeat(demo_file(), 40);
  struct Case {
    Bytes image;
    std::vector<std::string> counts;
  };
  const Case cases[] = {{small_image(), {"0", "0"}}, {many, {"32767", "32767"}}};
  for (const Case& c : cases) {
    write_file("a.cas", c.image);
    std::vector<std::string> arguments{"a.cas", "/dev/./full"};
    arguments.insert(arguments.end(), c.counts.begin(), c.counts.end());
    ToolRun result = run(arguments);
    const std::string error = "Error: Unable to write file /dev/./full\n";
    EXPECT_EQ(result.out.substr(0, BANNER.size()), BANNER);
    ASSERT_GE(result.out.size(), error.size());
    EXPECT_EQ(result.out.substr(result.out.size() - error.size()), error);
    EXPECT_EQ(result.out.find("Error:"), result.out.size() - error.size());  // reported once
    EXPECT_EQ(result.status, 1);
  }
}

TEST_F(EndToEnd, AReportThatCannotBeWrittenFailsTheRunButNotTheImage) {
  write_file("a.cas", demo_file());
  ToolRun result = run({"a.cas", "b.cas", "4", "2"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(result.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.files.at("b.cas"), reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2}).image);

  ToolRun usage = run({}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(usage.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(usage.status, 1);
}

// A reader of the report that goes away, before the run or in the middle of it: the image is
// still written in full. The second image's report fills the report buffer long before its image
// fills the image buffer, so the failed write comes while the image is still all in memory.
TEST_F(EndToEnd, AReaderOfTheReportThatGoesAwayLeavesTheImageWhole) {
  Bytes many_blocks = repeat(block(0x01, {}), 40000);
  for (const Bytes& image : {demo_file(), many_blocks}) {
    write_file("a.cas", image);
    ToolRun result = run({"a.cas", "b.cas", "4", "2"}, {.screen = Screen::GONE});
    EXPECT_EQ(result.err, "Error: Unable to write standard output\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.files.at("b.cas"), reference_fix(image, {"a.cas", "b.cas", 4, 2}).image);
  }
}

// A file that reaches the size limit (`ulimit -f`) is a failed write, not the end of the process:
// the image keeps what the limit let through and the report says so; a report that reaches it
// is a lost report, and the image is still written in full.
TEST_F(EndToEnd, AFileSizeLimitIsAFailedWrite) {
  constexpr rlim_t LIMIT = 1u << 20;
  Bytes long_leaders = repeat(demo_file(), 40);  // an image of over 2 MiB with these counts
  ModelRun image_too_long = reference_fix(long_leaders, {"a.cas", "b.cas", 32767, 32767});
  ASSERT_GT(image_too_long.image.size(), 2 * LIMIT);
  write_file("a.cas", long_leaders);
  ToolRun image_cut = run({"a.cas", "b.cas", "32767", "32767"}, {.file_size_limit = LIMIT});
  const std::string error = "Error: Unable to write file b.cas\n";
  ASSERT_GE(image_cut.out.size(), error.size());
  EXPECT_EQ(image_cut.out.substr(image_cut.out.size() - error.size()), error);
  EXPECT_EQ(image_cut.err, "");
  EXPECT_EQ(image_cut.status, 1);
  EXPECT_EQ(image_cut.files.at("b.cas"), cut(image_too_long.image, LIMIT));

  Bytes many_blocks =
      repeat(block(0x01, {}), 100000);  // a report of over 2 MiB, an image under 1 MiB
  ModelRun report_too_long = reference_fix(many_blocks, {"c.cas", "d.cas", 0, 0});
  ASSERT_GT(report_too_long.report.size(), 2 * LIMIT);
  ASSERT_LT(report_too_long.image.size(), LIMIT);
  write_file("c.cas", many_blocks);
  write_file("report.txt", {});
  std::string report_path = path("report.txt");
  ToolRun report_cut = run({"c.cas", "d.cas", "0", "0"},
                           {.stdout_path = report_path.c_str(), .file_size_limit = LIMIT});
  EXPECT_EQ(report_cut.err, "Error: Unable to write standard output\n");
  EXPECT_EQ(report_cut.status, 1);
  EXPECT_EQ(report_cut.files.at("d.cas"), report_too_long.image);
  EXPECT_EQ(report_cut.files.at("report.txt").size(), LIMIT);
}

// With the report lost, the error line it would have carried goes to standard error, after the
// line that says standard output failed.
TEST_F(EndToEnd, AnErrorIsStillToldWhenTheReportIsLost) {
  write_file("a.cas", small_image());
  write_file("cut.cas", cut(demo_file(), 30));
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"missing.cas", "b.cas"}, "Error: Unable to open file missing.cas\n"},
      {{"a.cas", "a.cas"}, "Error: a.cas and a.cas are the same file\n"},
      {{"a.cas", "/dev/./full"}, "Error: Unable to write file /dev/./full\n"},
      {{"cut.cas", "b.cas"}, "Error: Premature EOF on data block\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (const char* lost : {"/dev/full", static_cast<const char*>(nullptr)}) {
      ToolRun result = run(c.arguments, {.stdout_path = lost, .screen = Screen::GONE});
      EXPECT_EQ(result.err, "Error: Unable to write standard output\n" + c.error);
      EXPECT_EQ(result.status, 1);
    }
  }
}

// Standard streams closed by the caller: the files the run opens must not take their places, or
// the report would be written into the new image. A closed standard output is a lost report.
TEST_F(EndToEnd, ClosedStandardStreamsAreNotTakenByTheFiles) {
  write_file("a.cas", demo_file());
  ModelRun expected = reference_fix(demo_file(), {"a.cas", "b.cas", 4, 2});
  const std::string lost = "Error: Unable to write standard output\n";
  struct Case {
    std::vector<int> closed;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{0, 1}, "", lost, 1},
      {{1}, "", lost, 1},
      {{1, 2}, "", "", 1},
      {{0, 1, 2}, "", "", 1},
      {{0, 2}, BANNER + expected.report, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed));
    std::remove(path("b.cas").c_str());
    ToolRun result = run({"a.cas", "b.cas", "4", "2"}, {.closed = c.closed});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at("b.cas"), expected.image);
  }
}

TEST_F(EndToEnd, AReportOnATerminalIsTheSameReport) {
  write_file("a.cas", demo_file());
  ToolRun piped = run({"a.cas", "b.cas", "4", "2"});
  ToolRun shown = run({"a.cas", "c.cas", "4", "2"}, {.screen = Screen::TERMINAL});
  EXPECT_EQ(shown.status, 0);
  std::string expected = piped.out;
  expected.replace(expected.find("b.cas"), 5, "c.cas");
  EXPECT_EQ(shown.out, expected);
  EXPECT_EQ(shown.files.at("c.cas"), piped.files.at("b.cas"));
}

TEST_F(EndToEnd, NamesOfFiveThousandCharacters) {
  std::string long_name(5000, 'n');
  write_file("a.cas", small_image());
  ToolRun in = run({long_name, "b.cas"});
  EXPECT_EQ(in.out, BANNER + "Error: Unable to open file " + long_name + ".CAS\n");
  EXPECT_EQ(in.status, 1);
  ToolRun out = run({"a.cas", long_name + ".cas"});
  EXPECT_EQ(out.out, BANNER + "Error: Unable to write file " + long_name + ".cas\n");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.files.size(), 1u);
}

// The demo file cut at every length: inside a block the run fails with the premature-end line
// after the report of the blocks before, and the image holds exactly those blocks.
TEST_F(EndToEnd, AnImageCutAtEveryLength) {
  Bytes image = demo_file();
  for (std::size_t length = 0; length <= image.size(); ++length) {
    write_file("cut.cas", cut(image, length));
    ToolRun result = run({"cut.cas", "out.cas", "4", "2"});
    ModelRun expected = reference_fix(cut(image, length), {"cut.cas", "out.cas", 4, 2});
    bool premature = expected.result == cassette::FixResult::PREMATURE_END;
    SCOPED_TRACE(length);
    EXPECT_EQ(result.out,
              BANNER + expected.report + (premature ? "Error: Premature EOF on data block\n" : ""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, premature ? 1 : 0);
    EXPECT_EQ(result.files.at("out.cas"), expected.image);
  }
}

}  // namespace
