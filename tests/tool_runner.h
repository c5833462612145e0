// Runs the real executable for the end-to-end tests: one run in a folder, with its standard
// output, standard error and exit status, and every file the folder holds afterwards. One
// implementation file per platform; the cases that use it are shared.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/image_builder.h"

namespace tool_runner {

using testing_images::Bytes;

// Where a run's standard output goes when it is not a file: a pipe read by the test, a terminal,
// or a pipe whose reader has already gone (as when `head` has read all it wants).
enum class Screen { PIPE, TERMINAL, GONE };

inline constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

#ifdef _WIN32
inline constexpr bool ON_WINDOWS = true;    // a case that needs POSIX skips itself with this
inline constexpr char LINE_END[] = "\r\n";  // how the tool's text output ends a line
#else
inline constexpr bool ON_WINDOWS = false;
inline constexpr char LINE_END[] = "\n";
#endif

// The `count`-th call of the system call `number` (a SYS_ number) that a run makes, counted from
// its start; none while `count` is 0.
struct NthCall {
  long number = 0;
  int count = 0;
};

// How a run is set up beyond its arguments. A setup a platform cannot make ends the run with
// SETUP_REFUSED before the program starts.
struct RunSetup {
  const char* stdout_path = nullptr;  // standard output to this file, else as `screen` says
  bool stdout_append = false;         // the file opened for appending to, as `>>` opens it
  bool stdout_in_place = false;       // the file opened for reading and writing, neither emptied
                                      // nor appended to, as `1<>` opens it
  bool stderr_to_stdout = false;      // standard error the same file as standard output (`2>&1`)
  const char* stderr_path = nullptr;  // standard error to this file, created if missing and
                                      // emptied, as `2>` opens it
  bool stderr_append = false;         // that file appended to instead, as `2>>` opens it
  Screen screen = Screen::PIPE;       // a terminal is in raw mode, so that the bytes pass unchanged
  bool controlling_terminal = false;  // that terminal also the run's /dev/tty, in a session of its
                                      // own
  bool stdout_nonblocking = false;    // standard output's pipe left non-blocking (O_NONBLOCK)
  // The test reads nothing of standard output's pipe until the pipe is full (or the run has
  // ended); with `stop_when_full` it then stops the run (SIGSTOP) and continues it (SIGCONT)
  // first, so that a write the pipe has taken only part of returns short.
  bool read_when_full = false;
  bool stop_when_full = false;
  std::vector<int> closed = {};              // standard streams (0, 1, 2) closed for the run
  std::uint64_t file_size_limit = NO_LIMIT;  // as `ulimit -f` sets it, in bytes
  std::uint64_t open_file_limit = NO_LIMIT;  // as `ulimit -n` sets it, in descriptors
  int inherited = 0;  // descriptors the run is started with besides its standard streams (POSIX)
  int inherited_from = 0;  // the first of them, the rest after it; 0 for the lowest free ones
  const char* stdin_path = nullptr;  // standard input from this file, else the test's
  bool stderr_terminal = false;      // standard error to a terminal of its own, else to a pipe
  int umask = -1;                    // the file creation mask of the run, else the test's
  bool as_nobody = false;            // run as a user who owns no file (when the test runs as root)
  bool without_null_device = false;  // in a mount namespace whose /dev is an empty folder
  // A folder of the run's folder mounted read-only, in a mount namespace of the run's own.
  const char* read_only_folder = nullptr;
  // With as_nobody, the supplementary groups that user has for the run (else none).
  std::vector<std::uint32_t> nobody_groups = {};
  // As `ulimit -S -t` sets it, in seconds: SIGXCPU once the run has spent it.
  std::uint64_t cpu_time_limit = NO_LIMIT;
  // Signals set to be ignored for the run, as `nohup` sets SIGHUP.
  std::vector<int> ignored_signals = {};
  // System calls (SYS_ numbers) that fail for the run with the errno beside them, as a fault
  // would make them fail (a seccomp filter).
  std::vector<std::pair<long, int>> failing_calls = {};
  // Files ("folder/name" in the run's folder) put for the run on fresh file systems of their own,
  // one for each folder, in a mount namespace of the run's: gone when it ends, the folders left
  // empty. Refused unless every file gets the same inode number, so that only the device tells
  // them apart.
  std::map<std::string, Bytes> on_own_file_systems = {};
  // Once a file whose name begins with `stop_when_made` appears in the run's folder, the run is
  // stopped (SIGSTOP), `while_stopped` is called and the run continues (SIGCONT): something else
  // happens to its files at that point of the run, whatever the machine's speed. POSIX only.
  const char* stop_when_made = nullptr;
  std::function<void()> while_stopped = nullptr;
  // Once the run makes this call, it is stopped there before the call is made, `while_stopped` is
  // called and the call goes on: a signal sent then reaches the run at that call, whatever the
  // machine's speed. Any call but sendmsg, which the runner makes to set this up. POSIX only.
  NthCall stop_at_call = {};
  // The calls of stop_at_call's number after the one stopped at fail, one each in turn, with these
  // errnos; the calls after them are made. POSIX only.
  std::vector<int> failing_after_stop = {};
  // The test closes its end of standard output's pipe once it has read this many lines, as
  // `head -2` does; 0 for never. POSIX only.
  std::size_t close_after_lines = 0;
  // Called with all of standard output so far each time more of it comes, while the run goes on.
  std::function<void(const std::string&)> on_output = nullptr;
#ifdef _WIN32
  // The command line after the program's name as it stands, quotes and all, as cmd passes what
  // was typed; else `arguments`, each quoted where it needs to be.
  const char* command_line = nullptr;
#endif
};

// The exit status of a run that could not be set up as asked (no mount namespace, say): the
// test is then skipped.
inline constexpr int SETUP_REFUSED = 126;

// On POSIX a run whose arguments name a path under /dev gets a read-only /dev, so that a broken
// tool cannot replace a device of the machine's: refused, for this reason, where neither a mount
// namespace nor the run's user keeps it from writing there.
inline constexpr char DEVICES_NOT_KEPT[] =
    "no mount namespace with a read-only /dev can be made here, and the run could write there";

struct ToolRun {
  std::string out;        // standard output with its line ends as '\n', whatever LINE_END is
  std::string err;        // standard error, the same way
  std::string out_bytes;  // standard output byte for byte, its line ends as LINE_END
  int status;             // the exit status, or 128 + the signal that ended it
  std::map<std::string, Bytes> files;  // every file in the folder, as folder_files lists them
};

// Runs `program` with `arguments` in `folder`, set up as `setup` says. The run holds no file of
// the test's but its standard streams, and one that outlives a deadline is killed (and the test
// fails). A line end in the text the run wrote that is not LINE_END fails the test too.
ToolRun run_tool(const std::string& program, const std::string& folder,
                 const std::vector<std::string>& arguments, const RunSetup& setup);

// Every file under `folder`, with its bytes; a folder as "name/", a symbolic link as "name@", a
// FIFO as "name|", a device as "name#".
std::map<std::string, Bytes> folder_files(const std::string& folder);

#ifdef _WIN32
// The marks Windows keeps on a file beside its bytes.
struct FileMarks {
  bool hidden;
  bool system;
  bool archive;
  friend bool operator==(const FileMarks&, const FileMarks&) = default;
};

// As a failed expectation shows them: "{Hidden System Archive}", each only when set.
inline void PrintTo(const FileMarks& marks, std::ostream* out) {
  *out << "{" << (marks.hidden ? " Hidden" : "") << (marks.system ? " System" : "")
       << (marks.archive ? " Archive" : "") << " }";
}

// Gives the file `path` (UTF-8) these marks, the others of the three taken away. Returns false if
// it cannot.
bool set_file_marks(const std::string& path, const FileMarks& marks);

// The marks the file `path` has; all false for a file that is not there.
FileMarks file_marks(const std::string& path);
#endif

}  // namespace tool_runner
