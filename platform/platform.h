// Everything the tool asks of the operating system, in one small interface, implemented for POSIX
// systems in posix_*.cc (a file for each concern) and for Windows in platform_windows.cc. No other
// file of the tool names a system header or call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An open file: a descriptor on POSIX, a handle on Windows.
struct File {
  std::intptr_t handle;
};

// What writing text to one file keeps from one write to the next: on a Windows console, which
// takes whole characters only, the first bytes of a UTF-8 character that the last write ended
// inside, held back until the rest comes.
struct TextState {
  char held[3];
  std::uint8_t held_size;
};

// What a name or an open file is, as far as the tool cares.
enum class FileKind {
  REGULAR,    // a file on a disk
  DIRECTORY,  // opens, but cannot be read as an image
  PIPE,       // a pipe or a FIFO
  OTHER,      // a terminal, /dev/null, another device
};

// Which file an open file or a name is: two names or handles with equal identities are one file,
// whatever path, link or spelling reached it. Device and inode on POSIX, volume serial number and
// file index on Windows.
struct FileIdentity {
  std::uint64_t volume;
  std::uint64_t index;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  FileIdentity identity;
  FileKind kind;
  std::uint64_t size;   // bytes of a regular file; 0 for the other kinds
  std::uint64_t links;  // names the file has (hard links)
  bool read_only;       // its owner protected it: no owner write bit, or the read-only attribute
  // Permission bits, owner and group, for a file that replaces this one (POSIX; 0 on Windows).
  std::uint32_t mode;
  std::uint32_t owner;
  std::uint32_t group;
  // When its bytes and its status last changed, in nanoseconds (on Windows its last write time
  // and change time, in 100-nanosecond steps): a file that was written to since has others.
  std::int64_t modified;
  std::int64_t changed;
  // The mount it was reached through, where the system tells mounts apart (Linux).
  bool mount_known;
  std::uint64_t mount;
  bool link;  // of name_status: the name is a symbolic link (POSIX), followed to this file
};

// Opens an existing file for binary reading. Returns false if it cannot be opened.
bool open_for_reading(const char* name, File& file);

// Opens a file for binary writing, creating it (read and write for everyone the process's file
// creation mask allows) if it does not exist. An existing file is not truncated: see truncate_file.
bool open_for_writing(const char* name, File& file);

// Cuts an open file down to no bytes. Returns false if that failed.
bool truncate_file(File file);

// Reads up to `capacity` bytes. Returns the count read (at least 1), 0 at the end of the file, or
// -1 on a read error.
std::ptrdiff_t read_file(File file, std::uint8_t* buffer, std::size_t capacity);

// Writes all `size` bytes, as they are. Returns false if any could not be written.
bool write_file(File file, const std::uint8_t* data, std::size_t size);

// Writes `size` bytes of text whose lines end with '\n', each line end in the form the platform's
// text output uses (CR LF on Windows); `state` carries what one write leaves to the next. Returns
// false if any could not be written.
bool write_text(File file, TextState& state, const char* text, std::size_t size);

// Cuts a regular file opened for writing, unless for appending, at its current position, so that
// nothing it held past what was written stays. Does nothing to other kinds. Returns false if that
// failed.
bool cut_at_position(File file);

// Closes a file. Returns false if the close failed (it may have lost written data).
bool close_file(File file);

// Reads up to `capacity` bytes from `offset` on, as read_file counts them, and leaves the file's
// position where it was.
std::ptrdiff_t read_at(File file, std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity);

// Writes all `size` bytes of a regular file from `offset` on, as write_file writes them, whatever
// the file's position. Returns false if any could not be written.
bool write_at(File file, std::uint64_t offset, const std::uint8_t* data, std::size_t size);

// Makes a regular file open for writing `size` bytes long: cut there, or filled out with zero
// bytes. Returns false if that failed.
bool set_size(File file, std::uint64_t size);

// Opens a new, empty file for reading and writing, which no other program opens by its name and
// which is gone once it is closed or the process ends: in the folder of the file `beside`, where
// it can have no name there (Linux), else in scratch_folder(). Returns false if none can be made.
bool open_scratch_file(const char* beside, File& file);

// The system's temporary folder: TMPDIR, else /tmp, on POSIX; the user's on Windows.
const char* scratch_folder();

// A folder that new files are made, renamed and removed in by names relative to it, so that a
// name near the system's limit on a path's length still works: an open handle on POSIX, its path
// on Windows.
struct Folder {
  File handle;
  std::string path;  // as given, "" for the current folder
  // What may_replace asks of the folder, looked up once: whether it is sticky, its owner, its
  // volume and (where the system tells mounts apart) its mount.
  bool looked_at = false;
  bool sticky = false;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;  // the group it owns, which may be a new file's (POSIX)
  std::uint64_t volume = 0;
  bool mount_known = false;
  std::uint64_t mount = 0;
  bool no_default_list = false;  // it is known to give new files no access list of its own
};

// Opens the folder `path`, "" for the current one. Returns false if it cannot.
bool open_folder(const std::string& path, Folder& folder);
void close_folder(const Folder& folder);

// Whether `name` in `folder` is a symbolic link, which open_replaced would follow.
bool names_a_link(const Folder& folder, const std::string& name);

// Opens the folder of the file a new file must replace for `name` (what a link `name` points to,
// followed step by step from the folder it stands in, else `name`) and names it there in `base`.
// Returns false, with no folder open, where a link cannot be followed or a folder opened.
bool open_replaced(const char* name, Folder& folder, std::string& base);

// What create_new came to: a new file; the name taken already; the folder not to be written by
// this process (no permission, a read-only file system); or another failure (a full disk).
enum class Created { NEW, TAKEN, REFUSED, FAILED };

// Creates the file `name` in `folder` for reading and writing only if no file of that name
// exists, with the permission bits `mode` less those the file creation mask clears (POSIX).
Created create_new(const Folder& folder, const std::string& name, File& file, std::uint32_t mode);

// The permission bits a new file that is to replace the file `like` (open as `old`, in `folder`,
// which may_replace has looked at) may have from its creation: the old file's own, where the new
// file is to have its owner and group and neither file an access list; else 0600, its owner's.
std::uint32_t first_mode(const Folder& folder, File old, const FileStatus& like);

// Whether the existing file `base` of `folder` (whose status is `status`) may be replaced by a new
// one put in its name: this process may write it, and its folder lets this process rename over it.
bool may_replace(Folder& folder, const std::string& base, const FileStatus& status);

// The folder part of `name`, its last separator included, or "" for a name in the current folder.
std::string folder_part(const std::string& name);

// What giving a new file the attributes of the file it replaces came to.
enum class Taken {
  ALL,             // all, but those the process may not set, which are left out
  WOULD_WIDEN,     // refused: the new file would grant an access the old file does not
  ATTRIBUTE_LOST,  // an attribute the process may set could not be read or stored (no room, EIO)
  OWNER_LOST,      // the owner or group could not be given, though the process may (EIO, no quota)
};

// Gives `file` all that the file `base` of `folder` (as `like` says it is, open as `old` if given)
// has but its bytes: extended attributes, access list, mode, owner and group, where the process
// may (POSIX); the Hidden and System marks (Windows).
Taken take_attributes_of(File file, const File* old, const Folder& folder, const std::string& base,
                         const FileStatus& like);

// Makes what was written to `file` reach stable storage. Returns false if that failed.
bool sync_file(File file);

// Starts writing what was written to `file` back to the disk, without waiting for it, so that a
// later sync_file has less to wait for. Does nothing where the system has no such call.
void start_writeback(File file);

// How many more files this process may open now: the limit on open files (the soft limit on
// POSIX) less the files open already, inherited ones included.
std::size_t open_files_free();

// Makes `folder` record its names on stable storage (a rename in it). Returns false if that failed.
bool sync_folder(const Folder& folder);

// Puts the file `from` of `folder` in the place of its file `to`, in one step: `to` names the new
// file, or the old one if this fails. Returns false if it failed.
bool replace_file(const Folder& folder, const std::string& from, const std::string& to);

// What asking for a read lease on an open file came to. A lease held on a file is broken by
// another program that opens it for writing or cuts it, which then waits until the lease is let go
// (or for the system's time for a break, when the holder keeps it).
enum class Lease {
  HELD,
  OPEN_FOR_WRITING,  // refused: the file is open for writing, or mapped writable, somewhere
  UNAVAILABLE,       // no lease here: the process does not own the file, or its file system or
                     // the system has no leases
};

// Takes a read lease on `file`, which must be a regular file open for reading only. Its break is
// told to nobody: lease_broken asks for it. On Windows `file` is opened anew, sharing no write,
// which keeps every writer out until it is closed.
Lease take_read_lease(File& file);

// Whether the lease take_read_lease held on `file` has been broken since (on POSIX, also once it
// is let go; never on Windows).
bool lease_broken(File file);

// Lets go of the lease on `file`: a writer waiting for it goes on. Closing the file lets go of it
// too.
void release_lease(File file);

// What swapping two names came to.
enum class Exchanged {
  EXCHANGED,    // each names the file the other named
  UNSUPPORTED,  // the system or the file system cannot swap names in one step: both as they were
  FAILED,       // another failure (a name that reaches no file): both as they were
};

// Swaps the files `first` and `second` of `folder` in one step, so that both stay linked
// throughout.
Exchanged exchange_files(const Folder& folder, const std::string& first, const std::string& second);

// Whether `name` in `folder` (not followed if it is a symbolic link) is the file `identity`.
bool names_file(const Folder& folder, const std::string& name, const FileIdentity& identity);

// Whether `name` in `folder` (not followed if it is a symbolic link) is still the file `first`
// describes, with the same size and times: nothing was written to it and it was not replaced.
bool still_as_read(const Folder& folder, const std::string& name, const FileStatus& first);

// Removes the name `name` from `folder`. Returns false if that failed.
bool remove_file(const Folder& folder, const std::string& name);

// How many names an interrupt can remove at once, one a slot: the temporary files of the largest
// group of a fix in place.
inline constexpr std::size_t INTERRUPT_SLOTS = 256;

// Until forget_on_interrupt(slot), a signal whose default action ends the process (all but
// SIGKILL, and those ignore_write_signals ignores; on Windows Ctrl-C, Ctrl-Break, closing the
// console) first removes `name` from `folder`, then ends it as it would have. Both must stay.
void remove_on_interrupt(std::size_t slot, const Folder& folder, const std::string& name);
void forget_on_interrupt(std::size_t slot);

// From hold_interrupts to release_interrupts, a signal sent to end the process (all of those
// above but the faults a bad instruction or access raises) waits; released, one that came ends it
// then, as it would have. For a step that must not stop halfway. Nothing on Windows.
void hold_interrupts();
void release_interrupts();

// What an open file or a name is. Return false if that cannot be found out.
bool file_status(File file, FileStatus& status);
bool name_status(const char* name, FileStatus& status);

// Whether `name` reaches no file but could name one: its folder is there and the name is no longer
// than the system allows.
bool name_is_free(const char* name);

File standard_output();
File standard_error();

// Whether a file is a terminal that a person watches.
bool is_terminal(File file);

// Holds each closed standard stream by the null device (read-only for input and output), so that no
// file the run opens takes its place; `output_held` says whether standard output was closed.
// Returns false if one could not be held: nothing else should then be opened.
bool hold_standard_streams(bool& output_held);

// Makes a write to a pipe whose reader has gone, or past the file size limit, fail like any other
// failed write instead of ending the process: the report is then lost, but not the image.
void ignore_write_signals();

// The system's code for why the last call of this layer that failed did (errno on POSIX,
// GetLastError on Windows), as it stands until another call fails: take it at once.
int last_error();

// The system's own words for the error `code` of last_error: strerror's in the C locale on POSIX;
// on Windows POSIX's words for the codes that have a like errno, else the system's message.
std::string error_text(int code);

// Whether the error `code` says that the reader of a pipe has gone (EPIPE; ERROR_BROKEN_PIPE or
// ERROR_NO_DATA on Windows).
bool reader_gone(int code);

// The command-line arguments, argument 0 the program's path as the platform gives it, as text in
// the encoding the file functions take (UTF-8 on Windows).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
