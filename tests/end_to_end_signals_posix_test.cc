// Runs ended by a signal: every signal that ends a process, ignored signals, a CPU time limit, and
// a fault with no stack left (made with ptrace). No temporary file stays, and every old output or
// image stays whole.
#include <elf.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/posix_fixture.h"

namespace {

using namespace end_to_end;

// Stops the process `tool`, points its stack pointer at an address that is not mapped, and lets it
// go on: its next call or return faults (SIGSEGV) with no room on its stack for a handler, as
// after a stack overflow. Returns false if the test may not trace it, or knows no stack pointer.
bool point_stack_nowhere(pid_t tool) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (::ptrace(PTRACE_SEIZE, tool, nullptr, nullptr) != 0) return false;
  int status = 0;
  user_regs_struct registers{};
  iovec io{&registers, sizeof registers};
  bool stopped = ::ptrace(PTRACE_INTERRUPT, tool, nullptr, nullptr) == 0 &&
                 ::waitpid(tool, &status, __WALL) == tool && WIFSTOPPED(status);
  bool pointed = stopped && ::ptrace(PTRACE_GETREGSET, tool, NT_PRSTATUS, &io) == 0;
#if defined(__x86_64__)
  registers.rsp = 16;
#else
  registers.sp = 16;
#endif
  pointed = pointed && ::ptrace(PTRACE_SETREGSET, tool, NT_PRSTATUS, &io) == 0;
  ::ptrace(PTRACE_DETACH, tool, nullptr, nullptr);
  return pointed;
#else
  static_cast<void>(tool);
  return false;
#endif
}

// Each signal whose default action ends the process, sent while the input (a FIFO) is held open,
// removes the temporary file, leaves the old output and ends the run by it (128 + its number);
// one that the caller set to be ignored (as `nohup` sets SIGHUP) stays ignored.
TEST_F(EndToEnd, AnInterruptedRunLeavesTheOldOutputAndNoTemporaryFile) {
  struct Row {
    int signal_number;
    bool ignored = false;
  };
  const Row rows[] = {
      {SIGINT},    {SIGTERM},      {SIGHUP},    {SIGQUIT},      {SIGILL},  {SIGTRAP},
      {SIGABRT},   {SIGBUS},       {SIGFPE},    {SIGUSR1},      {SIGSEGV}, {SIGUSR2},
      {SIGALRM},   {SIGXCPU},      {SIGVTALRM}, {SIGPROF},      {SIGIO},   {SIGSYS},
#ifdef SIGSTKFLT
      {SIGSTKFLT},
#endif
#ifdef SIGPWR
      {SIGPWR},
#endif
      {SIGRTMIN},  {SIGRTMIN + 1}, {SIGRTMAX},  {SIGHUP, true},
  };
  Bytes image = block(0x01, {0x41});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(strsignal(row.signal_number)) + (row.ignored ? ", ignored" : ""));
    write_file("b.cas", Bytes(300, 0xEE));
    int fifo = held_fifo(path("tape.fifo"), image);
    bool sent = false;
    auto interrupt = [&](const std::string& out) {
      if (sent || out.find("Block 001") == std::string::npos) return;
      pid_t tool = tool_in(folder_);
      sent = tool > 0 && ::kill(tool, row.signal_number) == 0;
      ::close(fifo);  // the input's end, which only a run that the signal has not ended reaches
      fifo = -1;
    };
    ToolRun result = run(
        {"tape.fifo", "b.cas"},
        {.screen = Screen::TERMINAL,
         .ignored_signals = row.ignored ? std::vector<int>{row.signal_number} : std::vector<int>{},
         .on_output = interrupt});
    if (fifo >= 0) ::close(fifo);
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.status, row.ignored ? 0 : 128 + row.signal_number);
    EXPECT_EQ(result.files,
              (std::map<std::string, Bytes>{
                  {"b.cas", row.ignored ? fixed(image) : Bytes(300, 0xEE)}, {"tape.fifo|", {}}}));
    fs::remove(path("tape.fifo"));
  }
}

// A fix in place over a collection puts a group of images in place at once: an interrupt at any
// moment leaves every image whole, old or new, and no temporary file of the group behind. The run
// is stopped at a call of each step of the group in turn while the signal is sent: as its new
// images are written, as the first is synced, as they are renamed over the images (their names
// swapped), as the first old image is removed, as the folder is synced.
TEST_F(EndToEnd, AnInterruptedCollectionLeavesEveryImageWhole) {
  constexpr long RENAME = SYS_renameat2;  // the new image's name swapped with the old's
  const Bytes image = join({leader(2), block(0x00, name_data("BIG", 2, 0, 0)), leader(2),
                            block(0x01, Bytes(255, 0x41)), leader(2), block(0xFF, {})});
  std::vector<std::string> arguments = {"-q", "-i"};
  for (int i = 0; i < 200; ++i) {
    arguments.push_back("t" + std::to_string(i) + ".cas");
  }
  struct Moment {
    const char* what;
    tool_runner::NthCall call;
    std::size_t renamed;  // the images fixed by then
  };
  const Moment moments[] = {
      {"the first new image written", {SYS_sync_file_range, 1}, 0},
      {"half the new images written", {SYS_sync_file_range, 100}, 0},
      {"the first new image synced", {SYS_fsync, 1}, 0},
      {"the first image renamed", {RENAME, 1}, 0},
      {"the first old image removed", {SYS_unlinkat, 1}, 1},  // its new image in its place
      {"half the images renamed", {RENAME, 101}, 100},
      {"the last image renamed", {RENAME, 200}, 199},
      {"the folder synced", {SYS_fsync, 201}, 200},
  };
  int interrupted = 0;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.what);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      write_file(arguments[i], image);
    }
    bool sent = false;
    ToolRun result = run(arguments, {.while_stopped =
                                         [&] {
                                           pid_t tool = tool_in(folder_);
                                           sent = tool > 0 && ::kill(tool, SIGTERM) == 0;
                                         },
                                     .stop_at_call = moment.call});
    if (result.status == tool_runner::SETUP_REFUSED) {
      GTEST_SKIP() << "no seccomp filter can be set for a run here";
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(result.status == 0 || result.status == 143) << result.status;
    EXPECT_EQ(result.status, 143);  // stopped at the call until the signal was sent
    interrupted += result.status == 143 ? 1 : 0;
    std::size_t renamed = 0;
    for (const auto& [name, bytes] : result.files) {
      EXPECT_TRUE(name.size() > 4 && name.compare(name.size() - 4, 4, ".cas") == 0) << name;
      EXPECT_TRUE(bytes == image || bytes == fixed(image)) << name;
      renamed += bytes == fixed(image) ? 1 : 0;
    }
    EXPECT_EQ(result.files.size(), 200u);
    EXPECT_EQ(renamed, moment.renamed);
  }
  EXPECT_GT(interrupted, 0);  // at least one run was caught in the middle
}

// A run that spends its CPU time (`ulimit -S -t 1`, then SIGXCPU) on an input that never ends
// leaves no temporary file.
TEST_F(EndToEnd, ACpuTimeLimitLeavesNoTemporaryFile) {
  ToolRun result = run({"-q", "/dev/./zero", "out.cas"}, {.cpu_time_limit = 1});
  if (result.status == tool_runner::SETUP_REFUSED) GTEST_SKIP() << tool_runner::DEVICES_NOT_KEPT;
  EXPECT_EQ(result.status, 128 + SIGXCPU);
  EXPECT_EQ(result.files, (std::map<std::string, Bytes>{}));
}

// A fault where the run has no stack left (its stack pointer made to point nowhere, as a stack
// overflow leaves it) still removes the temporary file, from a stack of the handler's own, and
// ends the run by that fault.
TEST_F(EndToEnd, AFaultWithNoStackLeftStillRemovesTheTemporaryFile) {
  write_file("b.cas", Bytes(300, 0xEE));
  int fifo = held_fifo(path("tape.fifo"), block(0x01, {0x41}));
  bool tried = false;
  bool pointed = false;
  auto fault = [&](const std::string& out) {
    if (tried || out.find("Block 001") == std::string::npos) return;
    tried = true;
    pid_t tool = tool_in(folder_);
    pointed = tool > 0 && point_stack_nowhere(tool);
    ::close(fifo);  // the read that waits for it returns, into the stack that is not there
    fifo = -1;
  };
  ToolRun result = run({"tape.fifo", "b.cas"}, {.screen = Screen::TERMINAL, .on_output = fault});
  if (fifo >= 0) ::close(fifo);
  if (!pointed) GTEST_SKIP() << "the test may not trace the tool here (ptrace), or knows no stack";
  EXPECT_EQ(result.status, 128 + SIGSEGV);
  EXPECT_EQ(result.files,
            (std::map<std::string, Bytes>{{"b.cas", Bytes(300, 0xEE)}, {"tape.fifo|", {}}}));
}

}  // namespace
