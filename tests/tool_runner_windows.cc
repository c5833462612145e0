// The tool runner on Windows: CreateProcessW with pipes for standard output and standard error,
// the child given its three standard handles and no other.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "tests/tool_runner.h"

namespace tool_runner {

namespace {

// How long one run of the tool may take before it is killed and the test fails.
constexpr DWORD DEADLINE_MS = 60000;

// The status a killed run ends with, as a run killed by SIGKILL has on POSIX.
constexpr UINT KILLED_STATUS = 128 + 9;

// How many times a start that Wine's loader lost is tried (see start()).
constexpr int START_TRIES = 5;

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int size = static_cast<int>(utf8.size());
  int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), count);
  return text;
}

// One argument, quoted as CommandLineToArgvW reads it back: inside quotes, backslashes are
// doubled only where a quote follows them.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Reads a pipe to its end: each pipe has a thread, as Windows cannot wait on anonymous pipes.
void read_all(HANDLE pipe, std::string* text) {
  char buffer[65536];
  DWORD count = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    text->append(buffer, count);
  }
}

// The text of a standard stream with its CR LF line ends as '\n'. Every '\n' must have come with
// its CR, and no other byte may differ: else the test fails.
std::string posix_text(const std::string& text, const char* stream) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines += text[i];
  }
  std::string again;
  for (char c : lines) again += c == '\n' ? std::string(LINE_END) : std::string(1, c);
  EXPECT_EQ(again, text) << stream << ": a line end is not CR LF";
  return lines;
}

// A file for one of the child's standard streams, inheritable, opened as `disposition` says
// (OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS). Returns nullptr if it cannot be opened.
HANDLE open_for_child(const char* path, DWORD access, DWORD disposition = OPEN_EXISTING) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = ::CreateFileW(wide(path).c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// A pipe whose write end the child inherits; the test's read end is not inherited.
void open_pipe(HANDLE& read_end, HANDLE& write_end) {
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// Starts `line` in `folder` with `streams` as its standard handles (nullptr for a stream the run
// has closed), inheriting those handles only: the list of inherited handles names them (and the
// test's ends of the pipes are not inheritable in any case).
bool start(const std::string& program, std::wstring& line, const std::string& folder,
           HANDLE (&streams)[3], PROCESS_INFORMATION& process) {
  std::vector<HANDLE> inherited;
  for (HANDLE stream : streams) {
    if (stream != nullptr &&
        std::find(inherited.begin(), inherited.end(), stream) == inherited.end()) {
      inherited.push_back(stream);
    }
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = streams[0];
  info.StartupInfo.hStdOutput = streams[1];
  info.StartupInfo.hStdError = streams[2];
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listed = !inherited.empty() &&
                ::InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(info.lpAttributeList, 0,
                                            PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                            inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  EXPECT_TRUE(listed || inherited.empty());
  // Under Wine on a loaded machine, a new process now and then dies while Wine's loader sets it
  // up, before any of the tool's code runs, and CreateProcessW fails with ERROR_INTERNAL_ERROR:
  // that start is tried again, a few times. Any other failure fails the test at once.
  bool started = false;
  DWORD error = ERROR_SUCCESS;
  for (int tries = 0; !started && tries < START_TRIES; ++tries) {
    started = ::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr,
                               listed ? TRUE : FALSE, listed ? EXTENDED_STARTUPINFO_PRESENT : 0,
                               nullptr, wide(folder).c_str(), &info.StartupInfo, &process);
    error = started ? ERROR_SUCCESS : ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  if (listed) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  EXPECT_TRUE(started) << program << ": CreateProcessW failed, error " << error;
  return started;
}

}  // namespace

bool set_file_marks(const std::string& path, const FileMarks& marks) {
  DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  attributes &= ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  attributes |= (marks.hidden ? FILE_ATTRIBUTE_HIDDEN : 0) |
                (marks.system ? FILE_ATTRIBUTE_SYSTEM : 0) |
                (marks.archive ? FILE_ATTRIBUTE_ARCHIVE : 0);
  return ::SetFileAttributesW(wide(path).c_str(),
                              attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

FileMarks file_marks(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileMarks{};
  return FileMarks{(attributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                   (attributes & FILE_ATTRIBUTE_SYSTEM) != 0,
                   (attributes & FILE_ATTRIBUTE_ARCHIVE) != 0};
}

// A run on Windows has no terminal and no file size limit (the cases that need them skip), and a
// closed standard stream is one the child gets no handle for. What only POSIX has is refused:
// limits, non-blocking or stopped pipes, mounts, inherited descriptors, signals, failing calls.
ToolRun run_tool(const std::string& program, const std::string& folder,
                 const std::vector<std::string>& arguments, const RunSetup& setup) {
  EXPECT_NE(setup.screen, Screen::TERMINAL) << "no terminal on Windows";
  EXPECT_EQ(setup.file_size_limit, NO_LIMIT) << "no file size limit on Windows";
  if (setup.open_file_limit != NO_LIMIT || setup.inherited != 0 || setup.stdout_nonblocking ||
      setup.read_when_full || setup.stop_when_full || !setup.on_own_file_systems.empty() ||
      setup.cpu_time_limit != NO_LIMIT || !setup.ignored_signals.empty() ||
      !setup.failing_calls.empty() || setup.read_only_folder != nullptr) {
    ToolRun refused{};
    refused.status = SETUP_REFUSED;
    refused.files = folder_files(folder);
    return refused;
  }
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  open_pipe(out_read, out_write);
  open_pipe(err_read, err_write);
  if (setup.screen == Screen::GONE) {
    ::CloseHandle(out_read);  // writes to the pipe now fail, as when the reader has gone
    out_read = nullptr;
  }
  // Appending is writing at the end only, as `>>` does; the tool may still ask what the file is.
  const DWORD append = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  DWORD out_access = setup.stdout_append     ? append
                     : setup.stdout_in_place ? GENERIC_READ | GENERIC_WRITE
                                             : GENERIC_WRITE;
  HANDLE out_file = setup.stdout_path ? open_for_child(setup.stdout_path, out_access) : nullptr;
  HANDLE err_file =
      setup.stderr_path
          ? open_for_child(setup.stderr_path, setup.stderr_append ? append : GENERIC_WRITE,
                           setup.stderr_append ? OPEN_ALWAYS : CREATE_ALWAYS)
          : nullptr;
  HANDLE in_file = open_for_child(setup.stdin_path ? setup.stdin_path : "NUL", GENERIC_READ);
  HANDLE out_stream = setup.stdout_path ? out_file : out_write;
  HANDLE err_stream = setup.stderr_to_stdout ? out_stream
                      : setup.stderr_path    ? err_file
                                             : err_write;
  HANDLE streams[3] = {in_file, out_stream, err_stream};
  for (int closed : setup.closed) streams[closed] = nullptr;

  std::wstring line;
  append_argument(line, wide(program));
  if (setup.command_line != nullptr) {
    EXPECT_TRUE(arguments.empty()) << "the arguments are in the command line";
    line += L' ' + wide(setup.command_line);
  } else {
    for (const std::string& argument : arguments) append_argument(line, wide(argument));
  }
  PROCESS_INFORMATION process{};
  bool started = start(program, line, folder, streams, process);
  for (HANDLE handle : {out_write, err_write, out_file, err_file, in_file}) {
    if (handle != nullptr) ::CloseHandle(handle);  // the child holds its own
  }

  ToolRun result;
  std::string out;
  std::string err;
  std::thread out_reader;
  if (out_read != nullptr) out_reader = std::thread(read_all, out_read, &out);
  std::thread err_reader(read_all, err_read, &err);
  DWORD status = 127;
  if (started) {
    if (::WaitForSingleObject(process.hProcess, DEADLINE_MS) == WAIT_TIMEOUT) {
      ::TerminateProcess(process.hProcess, KILLED_STATUS);
      ADD_FAILURE() << program << " ran past the deadline of " << DEADLINE_MS / 1000
                    << " s: killed";
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    EXPECT_TRUE(::GetExitCodeProcess(process.hProcess, &status));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  if (out_reader.joinable()) out_reader.join();
  err_reader.join();
  if (out_read != nullptr) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  result.out_bytes = out;
  result.out = posix_text(out, "standard output");
  result.err = posix_text(err, "standard error");
  result.status = static_cast<int>(status);
  result.files = folder_files(folder);
  return result;
}

}  // namespace tool_runner
