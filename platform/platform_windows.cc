// The platform layer on Windows, through the wide-character Win32 calls: the tool's names are
// UTF-8, the system's UTF-16. Files are handles used as they are, never through the C runtime, so
// nothing translates line ends or stops at a 0x1A byte.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

namespace {

// The most one ReadFile or WriteFile call is asked to move: their counts are 32-bit.
constexpr std::size_t MAX_TRANSFER = 1u << 30;

// Text goes out through a fixed buffer this large, its line ends made CR LF on the way.
constexpr std::size_t TEXT_CHUNK = 16384;

// File keeps the handle as an integer, as every platform has it. The handle is never read
// through, only handed to the system, so what the cast back costs the optimiser does not matter.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
HANDLE handle_of(File file) { return reinterpret_cast<HANDLE>(file.handle); }

File file_of(HANDLE handle) { return File{reinterpret_cast<std::intptr_t>(handle)}; }

// `utf8` as UTF-16 in `wide`. Returns false if it is not valid UTF-8: such a name could only
// reach a file other than the one it says.
bool widen(const char* utf8, std::wstring& wide) {
  int size = static_cast<int>(std::strlen(utf8));
  if (size == 0) {
    wide.clear();
    return true;
  }
  int count = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, size, nullptr, 0);
  if (count <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(count));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, size, wide.data(), count) ==
         count;
}

std::string narrow(const wchar_t* wide) {
  int count = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 1) {
    return std::string();
  }
  std::string utf8(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), count, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(count - 1));  // without the terminating zero
  return utf8;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name`; the handle is not inherited by child processes. Returns false if it cannot be.
bool open_name(const char* name, DWORD access, DWORD disposition, DWORD flags, File& file) {
  file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  std::wstring wide;
  if (!widen(name, wide)) {
    return false;
  }
  HANDLE handle =
      ::CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, disposition, flags, nullptr);
  file = file_of(handle);
  return handle != INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

bool write_handle(HANDLE handle, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
    DWORD written = 0;
    // A pipe whose reader has gone fails here (ERROR_NO_DATA, ERROR_BROKEN_PIPE), like any
    // other failed write.
    if (!::WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// The first bytes of a UTF-8 character that the end of `text` cuts off: how many of its last
// bytes (0 to 3) must wait for the rest of that character.
std::size_t cut_character_size(const char* text, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    unsigned char byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) {
      continue;  // a continuation byte: its lead byte is further back
    }
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Room in front of a chunk of text for the bytes of a character held back.
constexpr std::size_t HELD_ROOM = sizeof TextState::held;

// Writes UTF-8 text to a console as UTF-16, which it shows whatever its code page. A character
// the text ends inside waits in `state` for the rest. `buffer` has room for the held bytes in
// front of the text: TEXT_CHUNK + HELD_ROOM bytes, the text from byte HELD_ROOM on.
bool write_console(File file, TextState& state, char* buffer, std::size_t size) {
  HANDLE console = handle_of(file);
  char* text = buffer + HELD_ROOM;
  if (state.held_size > 0) {
    text -= state.held_size;
    std::memcpy(text, state.held, state.held_size);
    size += state.held_size;
  }
  std::size_t cut = cut_character_size(text, size);
  state.held_size = static_cast<std::uint8_t>(cut);
  size -= cut;
  std::memcpy(state.held, text + size, cut);
  if (size == 0) {
    return true;
  }
  // Never more UTF-16 units than UTF-8 bytes; a byte that is not UTF-8 shows as U+FFFD.
  wchar_t wide[TEXT_CHUNK + HELD_ROOM];
  int count = ::MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), wide,
                                    static_cast<int>(TEXT_CHUNK + HELD_ROOM));
  if (count <= 0) {
    return false;
  }
  for (const wchar_t* at = wide; count > 0;) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, at, static_cast<DWORD>(count), &written, nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
    count -= static_cast<int>(written);
  }
  return true;
}

bool write_chunk(File file, TextState& state, bool console, char* buffer, std::size_t size) {
  return console ? write_console(file, state, buffer, size)
                 : write_handle(handle_of(file), buffer + HELD_ROOM, size);
}

// What an open handle is, from its type and, on a disk, its file information. A pipe, a console
// or a device has no identity the system tells: each handle is given one of its own, so that it
// is never taken for another file.
bool handle_status(HANDLE handle, FileStatus& status) {
  ::SetLastError(NO_ERROR);
  DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return false;
  }
  if (type != FILE_TYPE_DISK) {
    status.identity = {~std::uint64_t{0},
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle))};
    status.kind = type == FILE_TYPE_PIPE ? FileKind::PIPE : FileKind::OTHER;
    status.size = 0;
    status.modified = status.changed = 0;
    status.mount_known = false;
    status.mount = 0;
    status.link = false;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    return false;
  }
  status.identity = {info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.kind = directory ? FileKind::DIRECTORY : FileKind::REGULAR;
  status.size = directory ? 0 : (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  status.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  status.mode = status.owner = status.group = 0;
  status.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic{};
  status.changed = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0
                       ? basic.ChangeTime.QuadPart
                       : 0;
  status.mount_known = false;
  status.mount = 0;
  status.link = false;
  return true;
}

// The names a console interrupt removes, empty in a free slot. The handler runs on a thread of
// its own, so the names are only read or changed under the lock.
std::mutex removal_lock;
std::wstring removed_on_interrupt[INTERRUPT_SLOTS];

BOOL WINAPI remove_and_end(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    std::lock_guard<std::mutex> lock(removal_lock);
    for (std::wstring& name : removed_on_interrupt) {
      if (!name.empty()) {
        ::DeleteFileW(name.c_str());
        name.clear();
      }
    }
  }
  return FALSE;  // the next handler, the system's, ends the process as it would have
}

// `name` as a full path, which Wine's ReplaceFileW needs (it refuses a name relative to the
// current folder). Returns false if there is none.
bool full_path(const std::wstring& name, std::wstring& full) {
  DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return false;
  }
  full.resize(size);
  DWORD written = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  full.resize(written < size ? written : 0);
  return !full.empty();
}

bool is_held(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

}  // namespace

// A folder opens too (FILE_FLAG_BACKUP_SEMANTICS; without it the open is refused as access
// denied), so that its status says DIRECTORY and it is refused as a folder, as on POSIX.
bool open_for_reading(const char* name, File& file) {
  return open_name(name, GENERIC_READ, OPEN_EXISTING,
                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, file);
}

// OPEN_ALWAYS creates a missing file and leaves an existing one as it is. The attributes are read
// too: the same-file check asks for the file's identity.
bool open_for_writing(const char* name, File& file) {
  return open_name(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                   file);
}

bool truncate_file(File file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handle_of(file));
}

std::ptrdiff_t read_file(File file, std::uint8_t* buffer, std::size_t capacity) {
  DWORD chunk = static_cast<DWORD>(capacity < MAX_TRANSFER ? capacity : MAX_TRANSFER);
  DWORD count = 0;
  if (!::ReadFile(handle_of(file), buffer, chunk, &count, nullptr)) {
    // A pipe whose writer has closed it has ended.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(count);
}

bool write_file(File file, const std::uint8_t* data, std::size_t size) {
  return write_handle(handle_of(file), data, size);
}

bool write_text(File file, TextState& state, const char* text, std::size_t size) {
  bool console = is_console(handle_of(file));
  // The first bytes are kept free for a character a console write has to finish.
  char buffer[HELD_ROOM + TEXT_CHUNK];
  char* chunk = buffer + HELD_ROOM;
  std::size_t used = 0;
  const char* end = text + size;
  while (text < end) {
    const void* found = std::memchr(text, '\n', static_cast<std::size_t>(end - text));
    const char* line_end = found ? static_cast<const char*>(found) : end;
    // cppcheck-suppress nullPointerArithmeticRedundantCheck  ; line_end is end where found is null
    std::size_t length = static_cast<std::size_t>(line_end - text);
    std::size_t room = TEXT_CHUNK - 2 - used;  // two bytes are always left for a CR LF
    bool whole = length <= room;
    if (!whole) {
      length = room;
    }
    std::memcpy(chunk + used, text, length);
    used += length;
    text += length;
    if (whole && found) {
      chunk[used++] = '\r';
      chunk[used++] = '\n';
      ++text;
    }
    if (used >= TEXT_CHUNK - 2 || text == end) {
      if (!write_chunk(file, state, console, buffer, used)) {
        return false;
      }
      used = 0;
    }
  }
  return true;
}

// The file's position is put back after the read: the pass goes on reading where it stood.
std::ptrdiff_t read_at(File file, std::uint64_t offset, std::uint8_t* buffer,
                       std::size_t capacity) {
  LARGE_INTEGER none{};
  LARGE_INTEGER was{};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(file), none, &was, FILE_CURRENT) ||
      !::SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN)) {
    return -1;
  }
  std::ptrdiff_t count = read_file(file, buffer, capacity);
  return ::SetFilePointerEx(handle_of(file), was, nullptr, FILE_BEGIN) ? count : -1;
}

bool write_at(File file, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle_of(file), data, chunk, &written, &at) || written == 0) {
      return false;
    }
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

bool set_size(File file, std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handle_of(file));
}

// A file of a name of its own in the temporary folder, which the system removes once the one
// handle to it is closed, or the process ends.
const char* scratch_folder() {
  static std::string folder;
  wchar_t path[MAX_PATH + 1];
  DWORD size = ::GetTempPathW(MAX_PATH + 1, path);
  folder = size == 0 || size > MAX_PATH ? std::string("%TEMP%") : narrow(path);
  return folder.c_str();
}

// Always in the temporary folder: Windows makes no file without a name.
bool open_scratch_file(const char* beside, File& file) {
  static_cast<void>(beside);
  file.handle = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH];
  DWORD size = ::GetTempPathW(MAX_PATH + 1, folder);
  if (size == 0 || size > MAX_PATH || ::GetTempFileNameW(folder, L"cas", 0, name) == 0) {
    return false;
  }
  HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    return false;
  }
  file = file_of(handle);
  return true;
}

// A folder is known by its path: names in it are joined to it.
bool open_folder(const std::string& path, Folder& folder) {
  folder = Folder{};
  folder.path = path;
  return true;
}

bool names_a_link(const Folder& folder, const std::string& name) {
  std::string path = folder.path + name;
  std::wstring wide;
  if (!widen(path.c_str(), wide)) {
    return true;  // nothing to be replaced by such a name
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link (a reparse point) is not followed: the caller writes through it instead.
bool open_replaced(const char* name, Folder& folder, std::string& base) {
  std::wstring wide;
  if (!widen(name, wide)) {
    return false;
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  std::string path = folder_part(name);
  base = std::string(name).substr(path.size());
  return open_folder(path, folder);
}

void close_folder(const Folder& /*folder*/) {}

// A new file takes the folder's access rights: there is no mode to keep it to its owner.
Created create_new(const Folder& folder, const std::string& name, File& file,
                   std::uint32_t /*mode*/) {
  std::string path = folder.path + name;
  if (open_name(path.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                file)) {
    return Created::NEW;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS) {
    return Created::TAKEN;
  }
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? Created::REFUSED
                                                                      : Created::FAILED;
}

// A file's access on Windows is its security descriptor, which ReplaceFileW gives: no mode bits.
std::uint32_t first_mode(const Folder& /*folder*/, File /*old*/, const FileStatus& /*like*/) {
  return 0600;
}

// A read-only file is not to be written, and a link (a reparse point) would be replaced itself.
bool may_replace(Folder& folder, const std::string& base, const FileStatus& /*status*/) {
  std::string target = folder.path + base;
  std::wstring wide;
  if (!widen(target.c_str(), wide)) {
    return false;
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::string folder_part(const std::string& name) {
  std::size_t separator = name.find_last_of("\\/:");
  return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

// The old file's Hidden and System marks, given here: ReplaceFileW does not give them everywhere
// (Wine). The new file is marked Archive, as any write marks a file: its bytes are not those a
// backup took. ReplaceFileW gives the security descriptor and the streams as it puts it in place.
Taken take_attributes_of(File file, const File* /*old*/, const Folder& folder,
                         const std::string& base, const FileStatus& /*like*/) {
  constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  std::string like_name = folder.path + base;
  std::wstring wide;
  DWORD old =
      widen(like_name.c_str(), wide) ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
  FILE_BASIC_INFO basic{};
  if (old == INVALID_FILE_ATTRIBUTES ||
      !::GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic)) {
    return Taken::ATTRIBUTE_LOST;
  }
  DWORD marked = (basic.FileAttributes & ~(KEPT | FILE_ATTRIBUTE_NORMAL)) | (old & KEPT) |
                 FILE_ATTRIBUTE_ARCHIVE;
  if (marked == basic.FileAttributes) {
    return Taken::ALL;
  }
  FILE_BASIC_INFO given{};  // its times 0: left as they are
  given.FileAttributes = marked;
  return ::SetFileInformationByHandle(handle_of(file), FileBasicInfo, &given, sizeof given)
             ? Taken::ALL
             : Taken::ATTRIBUTE_LOST;
}

bool sync_file(File file) { return ::FlushFileBuffers(handle_of(file)) != 0; }

void start_writeback(File /*file*/) {}

// Handles are not counted against a small limit as descriptors are.
std::size_t open_files_free() { return SIZE_MAX; }

// A rename is recorded by the file system itself: there is no folder to flush.
bool sync_folder(const Folder& /*folder*/) { return true; }

// An existing file is replaced by ReplaceFileW, which gives the new file the old one's security
// descriptor, attributes, alternate streams and creation time, and fails (leaving the old file)
// where it cannot merge them, rather than widen an access. A new name is a plain move.
bool replace_file(const Folder& folder, const std::string& from, const std::string& to) {
  std::string from_path = folder.path + from;
  std::string to_path = folder.path + to;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!widen(from_path.c_str(), wide_from) || !widen(to_path.c_str(), wide_to)) {
    return false;
  }
  if (::GetFileAttributesW(wide_to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::wstring full_from;
    std::wstring full_to;
    return full_path(wide_from, full_from) && full_path(wide_to, full_to) &&
           ::ReplaceFileW(full_to.c_str(), full_from.c_str(), nullptr, 0, nullptr, nullptr) != 0;
  }
  return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Windows has no leases: a file opened anew without FILE_SHARE_WRITE keeps writers out instead,
// and is refused while one has it open for writing (a writable view of it included). It still
// shares deletion, which ReplaceFileW needs of the file it replaces.
Lease take_read_lease(File& file) {
  HANDLE reopened = ::ReOpenFile(handle_of(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 FILE_FLAG_SEQUENTIAL_SCAN);
  if (reopened == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Lease::OPEN_FOR_WRITING
                                                       : Lease::UNAVAILABLE;
  }
  ::CloseHandle(handle_of(file));
  file = file_of(reopened);
  return Lease::HELD;
}

// No writer can open the file while it is held so.
bool lease_broken(File /*file*/) { return false; }

void release_lease(File /*file*/) {}

// Windows swaps no names in one step.
Exchanged exchange_files(const Folder& /*folder*/, const std::string& /*first*/,
                         const std::string& /*second*/) {
  return Exchanged::UNSUPPORTED;
}

bool names_file(const Folder& folder, const std::string& name, const FileIdentity& identity) {
  std::string path = folder.path + name;
  FileStatus now{};
  return name_status(path.c_str(), now) && now.identity == identity;
}

bool still_as_read(const Folder& folder, const std::string& name, const FileStatus& first) {
  std::string path = folder.path + name;
  FileStatus now{};
  return name_status(path.c_str(), now) && now.identity == first.identity &&
         now.kind == first.kind && now.size == first.size && now.modified == first.modified &&
         now.changed == first.changed;
}

bool remove_file(const Folder& folder, const std::string& name) {
  std::string path = folder.path + name;
  std::wstring wide;
  return widen(path.c_str(), wide) && ::DeleteFileW(wide.c_str()) != 0;
}

void remove_on_interrupt(std::size_t slot, const Folder& folder, const std::string& name) {
  std::string path = folder.path + name;
  static bool handled = false;
  if (!handled) {
    handled = ::SetConsoleCtrlHandler(remove_and_end, TRUE) != 0;
  }
  std::wstring wide;
  std::lock_guard<std::mutex> lock(removal_lock);
  removed_on_interrupt[slot] = widen(path.c_str(), wide) ? wide : std::wstring();
}

void forget_on_interrupt(std::size_t slot) {
  std::lock_guard<std::mutex> lock(removal_lock);
  removed_on_interrupt[slot].clear();
}

// A file opened for appending is at its end, where cutting takes nothing.
bool cut_at_position(File file) {
  FileStatus status{};
  return handle_status(handle_of(file), status) &&
         (status.kind != FileKind::REGULAR || ::SetEndOfFile(handle_of(file)) != 0);
}

bool close_file(File file) { return ::CloseHandle(handle_of(file)) != 0; }

bool file_status(File file, FileStatus& status) { return handle_status(handle_of(file), status); }

// Opened with no access at all, which a file of any permissions and a folder allow, only to ask
// which file the name reaches. A name that reaches no file on a disk has no identity to compare.
bool name_status(const char* name, FileStatus& status) {
  File file{};
  if (!open_name(name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, file)) {
    return false;
  }
  bool known = handle_status(handle_of(file), status) &&
               (status.kind == FileKind::REGULAR || status.kind == FileKind::DIRECTORY);
  ::CloseHandle(handle_of(file));
  return known;
}

bool name_is_free(const char* name) {
  std::wstring wide;
  if (!widen(name, wide)) {
    return false;
  }
  // The longest name a component may have on the file systems Windows writes (NTFS, FAT's long
  // names), in UTF-16 units.
  constexpr std::size_t LONGEST_COMPONENT = 255;
  std::size_t separator = wide.find_last_of(L"\\/:");
  std::size_t component = wide.size() - (separator == std::wstring::npos ? 0 : separator + 1);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return component <= LONGEST_COMPONENT && attributes == INVALID_FILE_ATTRIBUTES &&
         ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

File standard_output() { return file_of(::GetStdHandle(STD_OUTPUT_HANDLE)); }

File standard_error() { return file_of(::GetStdHandle(STD_ERROR_HANDLE)); }

bool is_terminal(File file) { return is_console(handle_of(file)); }

// No file the run opens can take a standard stream's place on Windows (handles are not handed
// out lowest first), but a missing one is held by NUL all the same, read-only for input and
// output, so that a run without standard output fails its writes as it does on POSIX.
bool hold_standard_streams(bool& output_held) {
  output_held = false;
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD stream : streams) {
    if (is_held(::GetStdHandle(stream))) {
      continue;
    }
    output_held = output_held || stream == STD_OUTPUT_HANDLE;
    File null_device{};
    DWORD access = stream == STD_ERROR_HANDLE ? GENERIC_WRITE : GENERIC_READ;
    if (!open_name("NUL", access, OPEN_EXISTING, 0, null_device) ||
        !::SetStdHandle(stream, handle_of(null_device))) {
      return false;
    }
  }
  return true;
}

int last_error() { return static_cast<int>(::GetLastError()); }

// POSIX's words where an errno means the same, so that a script reads the same cause on both; the
// system's own message (in English where it has one) for the rest.
std::string error_text(int code) {
  struct Words {
    DWORD code;
    const char* text;
  };
  constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in every header
  static constexpr Words POSIX_WORDS[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
      {ERROR_INVALID_DRIVE, "No such file or directory"},
      {ERROR_BAD_NETPATH, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_SHARING_VIOLATION, "Permission denied"},
      {ERROR_LOCK_VIOLATION, "Permission denied"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
      {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
      {ERROR_WRITE_PROTECT, "Read-only file system"},
      {ERROR_NOT_SAME_DEVICE, "Invalid cross-device link"},
      {ERROR_HANDLE_DISK_FULL, "No space left on device"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_FILE_EXISTS, "File exists"},
      {ERROR_ALREADY_EXISTS, "File exists"},
      {ERROR_BROKEN_PIPE, "Broken pipe"},
      {ERROR_NO_DATA, "Broken pipe"},
      {ERROR_INVALID_NAME, "Invalid argument"},
      {ERROR_DIRECTORY, "Not a directory"},
      {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
      {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
      {ERROR_NOT_SUPPORTED, "Operation not supported"},
      {ERROR_CRC, "Input/output error"},
      {ERROR_READ_FAULT, "Input/output error"},
      {ERROR_WRITE_FAULT, "Input/output error"},
      {ERROR_IO_DEVICE, "Input/output error"},
      {DISK_QUOTA_EXCEEDED, "Disk quota exceeded"},
      {ERROR_NOT_ENOUGH_QUOTA, "Disk quota exceeded"},
  };
  for (const Words& words : POSIX_WORDS) {
    if (words.code == static_cast<DWORD>(code)) {
      return words.text;
    }
  }
  wchar_t* text = nullptr;
  DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (size == 0) {
    size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string words = size > 0 ? narrow(text) : "Error " + std::to_string(code);
  if (text != nullptr) {
    ::LocalFree(text);
  }
  // Without the line end and the full stop the system's messages end with, as strerror's words.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words;
}

bool reader_gone(int code) {
  return code == static_cast<int>(ERROR_BROKEN_PIPE) || code == static_cast<int>(ERROR_NO_DATA);
}

// Nothing to do: Windows has no SIGPIPE or SIGXFSZ. A write to a pipe whose reader has gone, or
// past a disk's room, fails the WriteFile call and is reported as any failed write.
void ignore_write_signals() {}

void hold_interrupts() {}

void release_interrupts() {}

namespace {

// For each argument of the command line `line`, split as CommandLineToArgvW splits it, whether it
// begins with a quote. The C runtime takes such an argument as it is, a pattern in it too.
std::vector<bool> begins_with_quote(const wchar_t* line) {
  std::vector<bool> quoted{false};  // argument 0, the program, which is never a pattern
  const wchar_t* at = line;
  if (*at == L'"') {  // the program's path ends at the next quote, whatever comes before it
    for (++at; *at != L'\0' && *at++ != L'"';) {
    }
  } else {
    for (; *at != L'\0' && *at != L' ' && *at != L'\t'; ++at) {
    }
  }
  while (true) {
    for (; *at == L' ' || *at == L'\t'; ++at) {
    }
    if (*at == L'\0') {
      return quoted;
    }
    quoted.push_back(*at == L'"');
    // Backslashes count only before a quote: an even number of them leaves the quote a quote.
    // Quotes in a row are counted as CommandLineToArgvW counts them: the third in a row is a
    // quote character, and leaves the quoted part.
    std::size_t backslashes = 0;
    int quotes = 0;  // 1 inside a quoted part, else 0
    for (; *at != L'\0' && (quotes != 0 || (*at != L' ' && *at != L'\t')); ++at) {
      if (*at == L'\\') {
        ++backslashes;
        continue;
      }
      if (*at == L'"') {
        if (backslashes % 2 == 0) {
          ++quotes;
        }
        for (; at[1] == L'"'; ++at) {
          if (++quotes == 3) {
            quotes = 0;
          }
        }
        if (quotes == 2) {
          quotes = 0;
        }
      }
      backslashes = 0;
    }
  }
}

// Whether the pattern characters '*' and '?' are in `name`'s last component, after its last '\\'
// or '/', or after a drive's "X:". `folder` is then the length of the part before it. The system
// takes no pattern in a folder's part: a name with one there matches nothing.
bool is_pattern(const std::wstring& name, std::size_t& folder) {
  std::size_t last = name.find_last_of(L"\\/");
  folder = last != std::wstring::npos ? last + 1 : name.size() >= 2 && name[1] == L':' ? 2 : 0;
  return name.find_first_of(L"*?", folder) != std::wstring::npos;
}

// Adds to `arguments` the names of the files and folders that the pattern `name` matches, but
// "." and "..", each after the folder part of `name` as given, sorted as the C runtime sorts them
// (by _wcsicmp, so case-blind; names that differ only in case in the order of their characters).
// Returns false, adding nothing, if it matches none.
bool add_matches(const std::wstring& name, std::size_t folder,
                 std::vector<std::string>& arguments) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::vector<std::wstring> matches;
  do {
    std::wstring_view found_name = found.cFileName;
    if (found_name != L"." && found_name != L"..") {
      matches.push_back(name.substr(0, folder).append(found_name));
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(matches.begin(), matches.end(), [](const std::wstring& a, const std::wstring& b) {
    int blind = ::_wcsicmp(a.c_str(), b.c_str());
    return blind != 0 ? blind < 0 : a < b;
  });
  for (const std::wstring& match : matches) {
    arguments.push_back(narrow(match.c_str()));
  }
  return !matches.empty();
}

}  // namespace

// The arguments as the system holds them, in UTF-16, rather than argv: the C runtime's argv is
// in the ANSI code page (a name outside it arrives as '?'). cmd and PowerShell hand a pattern to
// the program as it is: each argument but the program's that holds one is expanded here, as the
// C runtime expands them for a program that asks it to, and as POSIX shells do.
std::vector<std::string> program_arguments(int argc, char** argv) {
  const wchar_t* line = ::GetCommandLineW();
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(line, &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  // Where the two splits of the line disagree, no argument is known to be free of quotes.
  std::vector<bool> quoted = begins_with_quote(line);
  bool expand = quoted.size() == static_cast<std::size_t>(count);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::wstring argument = wide[i];
    std::size_t folder = 0;
    if (!expand || i == 0 || quoted[static_cast<std::size_t>(i)] || !is_pattern(argument, folder) ||
        !add_matches(argument, folder, arguments)) {
      arguments.push_back(narrow(wide[i]));
    }
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace platform
