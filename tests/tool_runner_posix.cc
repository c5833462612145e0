// The tool runner on POSIX: fork and exec, a pipe or a pseudo-terminal for standard output.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "tests/tool_runner.h"

namespace tool_runner {

namespace {

// How long one run of the tool may take before it is killed and the test fails.
constexpr std::chrono::seconds DEADLINE{60};

// Reads both descriptors (-1 for none) to their ends, or until the deadline; closes `out_fd` (and
// sets it to -1) once `close_after` lines of it are read, when that is not 0. Returns false if the
// deadline came first.
bool read_both(int& out_fd, int err_fd, std::string& out, std::string& err,
               std::chrono::steady_clock::time_point deadline,
               const std::function<void(const std::string&)>& on_output, std::size_t close_after) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&out, &err};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) {
      ADD_FAILURE() << "poll failed";
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(count));
        if (i == 0 && on_output) on_output(out);
        if (i == 0 && close_after > 0 &&
            static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= close_after) {
          ::close(out_fd);
          out_fd = -1;
          fds[0].fd = -1;
        }
      } else if (count == 0 || errno != EINTR) {
        fds[i].fd = -1;  // the end, or a terminal whose other side has closed (EIO)
      }
    }
  }
  return true;
}

// A pseudo-terminal in raw mode, so that the bytes pass unchanged; both ends close on exec.
void open_terminal(int ends[2]) {
  EXPECT_EQ(::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
  termios mode{};
  EXPECT_EQ(::tcgetattr(ends[1], &mode), 0);
  ::cfmakeraw(&mode);
  EXPECT_EQ(::tcsetattr(ends[1], TCSANOW, &mode), 0);
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

// Puts the child in a mount namespace of its own, whose mounts the test's cannot see. Returns
// false if the system does not allow it.
bool private_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Puts the child in a mount namespace of its own whose /dev is an empty folder, so that no null
// device can be opened. Returns false if the system does not allow it.
bool hide_devices() {
  return private_mounts() && ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
}

// Makes the folder `path` read-only in a mount namespace of the child's own, where the system
// allows it, so that no file can be made, renamed or removed there; its files still open. Returns
// false if the child can still write in it.
bool make_read_only(const char* path) {
  struct statvfs info {};
  if (private_mounts() && ::statvfs(path, &info) == 0 &&
      ::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0) {
    // A remount of a bind mount clears the flags it is not given: those /dev has are given again.
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    const std::pair<unsigned long, unsigned long> kept[] = {
        {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto& [has, give] : kept) {
      if ((info.f_flag & has) != 0) flags |= give;
    }
    ::mount(nullptr, path, nullptr, flags, nullptr);
  }
  return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0;
}

// Makes /dev read-only, as make_read_only: a broken tool cannot replace a device there.
bool keep_devices() { return make_read_only("/dev"); }

// Whether one of `arguments`, as a path from `folder`, is under /dev: spelt so, or reaching there
// through symbolic links.
bool names_devices(const std::string& folder, const std::vector<std::string>& arguments) {
  auto under_dev = [](const std::filesystem::path& path) {
    auto first = path.begin();
    return path.is_absolute() && first != path.end() && ++first != path.end() && *first == "dev";
  };
  for (const std::string& argument : arguments) {
    std::filesystem::path named = std::filesystem::path(folder) / argument;
    std::error_code error;
    std::filesystem::path reached = std::filesystem::weakly_canonical(named, error);
    if (under_dev(named.lexically_normal()) || (!error && under_dev(reached))) return true;
  }
  return false;
}

// Mounts a fresh file system (tmpfs) on each of `folders`, in the mount namespace the child has
// made, and writes `files` into them. Returns false if that is not allowed, or if the files do not
// all have the same inode number.
bool put_on_own_file_systems(const std::set<std::string>& folders,
                             const std::map<std::string, Bytes>& files) {
  for (const std::string& folder : folders) {
    if (::mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0) return false;
  }
  ino_t inode = 0;
  for (const auto& [name, bytes] : files) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    struct stat info {};
    bool written = fd >= 0 &&
                   ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                   ::fstat(fd, &info) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || (inode != 0 && info.st_ino != inode)) return false;
    inode = info.st_ino;
  }
  return true;
}

// Waits until the pipe `fd` is full, or the child has ended, or the deadline has come. Returns
// true if the pipe is full.
bool wait_until_full(int fd, pid_t child, std::chrono::steady_clock::time_point deadline) {
  int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  EXPECT_GT(capacity, 0);
  while (std::chrono::steady_clock::now() < deadline) {
    int held = 0;
    EXPECT_EQ(::ioctl(fd, FIONREAD, &held), 0);
    if (held >= capacity) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Stops the child and, once it has stopped and `while_stopped` (if any) has been called,
// continues it.
void stop_and_continue(pid_t child, const std::function<void()>& while_stopped = nullptr) {
  EXPECT_EQ(::kill(child, SIGSTOP), 0);
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_STOPPED);
  if (while_stopped) while_stopped();
  EXPECT_EQ(::kill(child, SIGCONT), 0);
}

// Waits (on the inotify descriptor `watch`, which watches the run's folder) until a file whose
// name begins with `prefix` is made there, then stops the child, calls `while_stopped` and
// continues it. Gives up if the child ends first or the deadline comes.
void stop_when_made(int watch, const char* prefix, pid_t child,
                    std::chrono::steady_clock::time_point deadline,
                    const std::function<void()>& while_stopped) {
  alignas(inotify_event) char events[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0) {
      ssize_t count = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) {
          stop_and_continue(child, while_stopped);
          return;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      continue;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      ADD_FAILURE() << "the run ended before a file " << prefix << "... was made";
      return;
    }
  }
}

// Closes every descriptor above the standard streams but `kept` (-1 for none), whatever the test's
// process has inherited without close-on-exec (from CTest, say): the run is to hold no other file,
// and a limit on open files counts from there.
void close_all_but_standard_streams(int kept) {
  auto close_from = [](unsigned first, unsigned last) {
    if (first > last || ::close_range(first, last, 0) == 0) return;
    for (long fd = first; fd <= last && fd < ::sysconf(_SC_OPEN_MAX); ++fd)
      ::close(static_cast<int>(fd));
  };
  if (kept > STDERR_FILENO) {
    close_from(STDERR_FILENO + 1, static_cast<unsigned>(kept) - 1);
    close_from(static_cast<unsigned>(kept) + 1, ~0u);
  } else {
    close_from(STDERR_FILENO + 1, ~0u);
  }
}

// The user and group ids of nobody.
constexpr uid_t NOBODY = 65534;

// A seccomp filter that fails each of `calls` with the errno beside it and lets every other
// call through; empty where no filter can be made for this architecture.
std::vector<sock_filter> failing_filter(const std::vector<std::pair<long, int>>& calls) {
#if defined(__x86_64__) || defined(__aarch64__)
  // The architecture the filter checks for, so that a call's number means what it says.
#if defined(__x86_64__)
  constexpr std::uint32_t FILTERED_ARCH = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t FILTERED_ARCH = AUDIT_ARCH_AARCH64;
#endif
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                                  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTERED_ARCH, 1, 0),
                                  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                  BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const auto& [call, error] : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
#else
  static_cast<void>(calls);
  return {};
#endif
}

// Installs `filter` for the rest of the child's life, its programs included. Returns false if
// the system does not allow it.
bool install_filter(std::vector<sock_filter>& filter) {
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return !filter.empty() && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Installs a filter that holds each call of `number` until the test lets it go on, and sends the
// filter's listener to the test through `socket`. Both close on exec. Returns false if the system
// does not allow it.
bool hand_over_calls(long number, int socket) {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr std::uint32_t FILTERED_ARCH = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t FILTERED_ARCH = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTERED_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  long listener =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  if (listener < 0) return false;
  int descriptor = static_cast<int>(listener);
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof descriptor)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof descriptor);
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  return ::sendmsg(socket, &message, 0) == 1;
#else
  static_cast<void>(number);
  static_cast<void>(socket);
  return false;
#endif
}

// The listener the child sends through `socket`, or -1 if it sends none (its setup was refused).
int take_listener(int socket) {
  int descriptor = -1;
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof descriptor)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t count = -1;
  do {
    count = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (count < 0 && errno == EINTR);
  cmsghdr* header = count == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header != nullptr && header->cmsg_type == SCM_RIGHTS)
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
  return descriptor;
}

// Whether the thread `thread` has a signal pending that it does not block, as /proc tells.
bool signal_pending(std::uint32_t thread) {
  std::ifstream status("/proc/" + std::to_string(thread) + "/status");
  std::uint64_t pending = 0;
  std::uint64_t blocked = 0;
  for (std::string line; std::getline(status, line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string field = line.substr(0, colon);
    if (field != "SigPnd" && field != "ShdPnd" && field != "SigBlk") continue;
    std::uint64_t mask = std::stoull(line.substr(colon + 1), nullptr, 16);
    (field == "SigBlk" ? blocked : pending) |= mask;
  }
  return (pending & ~blocked) != 0;
}

// Lets each call the filter of `listener` holds go on, until `ended`; the `count`-th only once
// `while_stopped` has been called and, if that left the run a signal to take, once the signal has
// ended the call (else the call could still be made first). The calls after it fail with the
// errnos of `failing`, one each, before the rest go on again.
void hold_calls(int listener, int count, const std::function<void()>& while_stopped,
                const std::vector<int>& failing, const std::atomic<bool>& ended) {
  int seen = 0;
  while (!ended) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 10) <= 0) continue;
    if ((ready.revents & POLLIN) == 0) break;  // the run and its filter are gone
    seccomp_notif call{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
    if (++seen == count && while_stopped) {
      while_stopped();
      while (!ended && signal_pending(call.pid) &&
             ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &call.id) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    seccomp_notif_resp answer{};
    answer.id = call.id;
    std::size_t after = seen > count ? static_cast<std::size_t>(seen - count) : 0;
    if (after > 0 && after <= failing.size()) {
      answer.error = -failing[after - 1];
    } else {
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

}  // namespace

// The run starts with SIGPIPE and SIGXFSZ at their defaults, whatever the test runner has made of
// them.
ToolRun run_tool(const std::string& program, const std::string& folder,
                 const std::vector<std::string>& arguments, const RunSetup& setup) {
  int out_pipe[2];
  int err_pipe[2];
  if (setup.screen == Screen::TERMINAL) {
    open_terminal(out_pipe);
  } else {
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  }
  if (setup.screen == Screen::GONE) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (setup.stderr_terminal) {
    open_terminal(err_pipe);
  } else {
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  }
  // The folders of the files on file systems of their own, made here and left empty.
  std::set<std::string> own_folders;
  for (const auto& [name, bytes] : setup.on_own_file_systems) {
    std::string folder_name = name.substr(0, name.rfind('/'));
    std::filesystem::create_directories(folder + "/" + folder_name);
    own_folders.insert(folder_name);
  }
  std::vector<sock_filter> filter = failing_filter(setup.failing_calls);
  std::vector<gid_t> nobody_groups(setup.nobody_groups.begin(), setup.nobody_groups.end());
  bool devices_named = names_devices(folder, arguments);
  int watch = -1;
  if (setup.stop_when_made != nullptr) {
    watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  }
  // The child sends the listener of its filter, for a call it is to be stopped at, through these.
  int calls[2] = {-1, -1};
  if (setup.stop_at_call.count > 0) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, calls), 0);
  }
  auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  pid_t child = ::fork();
  if (child == 0) {
    // Out of the way of the descriptors the run is set up with: as high as it may be.
    rlimit open_files{};
    if (calls[1] >= 0) {
      if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0) _exit(127);
      int high = static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, 1024)) - 1;
      if (high != calls[1] && ::dup3(calls[1], high, O_CLOEXEC) != high) _exit(127);
      calls[1] = high;
    }
    int out_mode = setup.stdout_in_place ? O_RDWR : O_WRONLY;
    int out =
        setup.stdout_path
            ? ::open(setup.stdout_path, out_mode | O_CLOEXEC | (setup.stdout_append ? O_APPEND : 0))
            : out_pipe[1];
    int err =
        setup.stderr_path
            ? ::open(setup.stderr_path,
                     O_WRONLY | O_CREAT | O_CLOEXEC | (setup.stderr_append ? O_APPEND : O_TRUNC),
                     0666)
            : err_pipe[1];
    int in = setup.stdin_path ? ::open(setup.stdin_path, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    if (::chdir(folder.c_str()) != 0 || out < 0 || err < 0 || in < 0) _exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(setup.stderr_to_stdout ? out : err, STDERR_FILENO);
    if (in != STDIN_FILENO) ::dup2(in, STDIN_FILENO);
    close_all_but_standard_streams(calls[1]);
    if (setup.stdout_nonblocking &&
        ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK) != 0)
      _exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    rlim_t bytes = setup.file_size_limit == NO_LIMIT ? RLIM_INFINITY : setup.file_size_limit;
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    // Only the soft limit, as `ulimit -S -t`: SIGXCPU when it is spent, no SIGKILL after it.
    rlimit cpu_limit{setup.cpu_time_limit == NO_LIMIT ? RLIM_INFINITY : setup.cpu_time_limit,
                     RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CPU, &cpu_limit) != 0) _exit(127);
    // A run that a signal ends leaves no core file in its folder (the status still says how it
    // ended).
    rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
    for (int signal_number : setup.ignored_signals) ::signal(signal_number, SIG_IGN);
    if (setup.umask >= 0) ::umask(static_cast<mode_t>(setup.umask));
    if (!own_folders.empty() &&
        (!private_mounts() || !put_on_own_file_systems(own_folders, setup.on_own_file_systems)))
      _exit(SETUP_REFUSED);
    if (devices_named && !keep_devices()) _exit(SETUP_REFUSED);
    if (setup.read_only_folder != nullptr &&
        !make_read_only((folder + "/" + setup.read_only_folder).c_str()))
      _exit(SETUP_REFUSED);
    // Another user may not reach the tool at all (a build under a private folder).
    if (setup.as_nobody && ::geteuid() == 0 &&
        (::setgroups(nobody_groups.size(), nobody_groups.data()) != 0 || ::setgid(NOBODY) != 0 ||
         ::setuid(NOBODY) != 0 || ::access(program.c_str(), X_OK) != 0))
      _exit(SETUP_REFUSED);
    if (setup.without_null_device && !hide_devices()) _exit(SETUP_REFUSED);
    if (setup.controlling_terminal && (::setsid() < 0 || ::ioctl(STDOUT_FILENO, TIOCSCTTY, 0) != 0))
      _exit(SETUP_REFUSED);
    for (int fd : setup.closed) ::close(fd);
    for (int i = 0; i < setup.inherited; ++i) {
      int fd = ::open("/", O_RDONLY);  // no O_CLOEXEC: the run inherits them
      if (fd < 0) _exit(127);
      if (setup.inherited_from != 0 &&
          (::dup2(fd, setup.inherited_from + i) != setup.inherited_from + i || ::close(fd) != 0))
        _exit(127);
    }
    rlimit open_limit{setup.open_file_limit, setup.open_file_limit};
    if (setup.open_file_limit != NO_LIMIT && ::setrlimit(RLIMIT_NOFILE, &open_limit) != 0)
      _exit(127);
    if (!setup.failing_calls.empty() && !install_filter(filter)) _exit(SETUP_REFUSED);
    if (calls[1] >= 0 && !hand_over_calls(setup.stop_at_call.number, calls[1]))
      _exit(SETUP_REFUSED);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::atomic<bool> ended{false};
  std::thread holder;
  if (calls[0] >= 0) {
    ::close(calls[1]);
    int listener = take_listener(calls[0]);
    ::close(calls[0]);
    if (listener >= 0) {
      holder = std::thread([&setup, &ended, listener] {
        hold_calls(listener, setup.stop_at_call.count, setup.while_stopped,
                   setup.failing_after_stop, ended);
        ::close(listener);
      });
    }
  }
  if (watch >= 0) {
    stop_when_made(watch, setup.stop_when_made, child, deadline, setup.while_stopped);
    ::close(watch);
  }
  if ((setup.read_when_full || setup.stop_when_full) && out_pipe[0] >= 0 &&
      wait_until_full(out_pipe[0], child, deadline) && setup.stop_when_full) {
    stop_and_continue(child);
  }
  ToolRun result;
  if (!read_both(out_pipe[0], err_pipe[0], result.out, result.err, deadline, setup.on_output,
                 setup.close_after_lines)) {
    ::kill(child, SIGKILL);
    ADD_FAILURE() << program << " ran past the deadline of " << DEADLINE.count() << " s: killed";
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  ended = true;
  if (holder.joinable()) holder.join();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out_bytes = result.out;
  result.files = folder_files(folder);
  return result;
}

}  // namespace tool_runner
