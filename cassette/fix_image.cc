#include "cassette/fix_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cassette/file_io.h"
#include "cassette/fix_pass.h"

namespace cassette {

namespace {

// Large fixed buffers: the pass makes one system call per buffer, not per block.
constexpr std::size_t INPUT_BUFFER_SIZE = 1u << 20;
constexpr std::size_t IMAGE_BUFFER_SIZE = 1u << 20;
// The report is about a line of 30 bytes per block, an eighth of the image: sent to a file, a
// buffer as large as the others saves most of its write calls.
constexpr std::size_t REPORT_BUFFER_SIZE = 1u << 20;

std::uint8_t input_buffer[INPUT_BUFFER_SIZE];
std::uint8_t image_buffer[IMAGE_BUFFER_SIZE];
std::uint8_t report_buffer[REPORT_BUFFER_SIZE];

int standard_output = STDOUT_FILENO;

// The report on standard output; error lines go through it too, so they follow the report.
OutputBuffer report = make_output(fd_sink(&standard_output), report_buffer, REPORT_BUFFER_SIZE);

void put_text(const char* text) { put_bytes(report, text, std::strlen(text)); }

// Prints one error line, made of `parts`, after the report, and ends the process with status 1.
// When standard output has failed, the report cannot carry the line: it goes to standard error,
// after the message that says so, so that a run with a lost report still says what else failed.
// With no parts, only a failed report is said.
[[noreturn]] void fail_with(std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    put_text(part);
  }
  if (!flush(report)) {
    report_standard_output_failure();
    for (const char* part : parts) {
      write_all(STDERR_FILENO, part, std::strlen(part));
    }
  }
  std::exit(EXIT_FAILURE);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void fail_same_file(const char* input_name, const char* output_name) {
  fail_with({"Error: ", input_name, " and ", output_name, " are the same file\n"});
}

// Opens the output for writing, creating it if needed, and empties it only once it is known not
// to be the input: opening with O_TRUNC would empty the input before the check could be made.
int open_output(const char* input_name, const char* output_name, const struct stat& input) {
  struct stat output {};
  if (::stat(output_name, &output) == 0 && same_file(input, output)) {
    fail_same_file(input_name, output_name);
  }
  int fd = ::open(output_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail_with({"Error: Unable to write file ", output_name, "\n"});
  }
  if (::fstat(fd, &output) != 0) {
    fail_with({"Error: Unable to write file ", output_name, "\n"});
  }
  if (same_file(input, output)) {
    fail_same_file(input_name, output_name);
  }
  // An empty file is left alone: on ext4, truncating to zero (even a file that is empty
  // already) makes close() start writing the whole new file back, which costs more than the pass.
  if (S_ISREG(output.st_mode) && output.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    fail_with({"Error: Unable to write file ", output_name, "\n"});
  }
  return fd;
}

}  // namespace

void fix_image(const char* input_name, const char* output_name, std::int16_t leader_size,
               std::int16_t block_gap) {
  report.flush_lines = ::isatty(STDOUT_FILENO) == 1;

  int input_fd = ::open(input_name, O_RDONLY | O_CLOEXEC);
  struct stat input_status {};
  if (input_fd < 0) {
    fail_with({"Error: Unable to open file ", input_name, "\n"});
  }
  if (::fstat(input_fd, &input_status) != 0) {
    fail_with({"Error: Unable to read file ", input_name, "\n"});
  }
  int output_fd = open_output(input_name, output_name, input_status);

  InputBuffer input = make_input(fd_source(&input_fd), input_buffer, INPUT_BUFFER_SIZE);
  OutputBuffer image = make_output(fd_sink(&output_fd), image_buffer, IMAGE_BUFFER_SIZE);
  FixJob job{input_name, output_name, leader_size, block_gap};
  FixResult result = fix_stream(job, input, image, report);

  if (::close(output_fd) != 0 && result != FixResult::WRITE_ERROR) {
    result = FixResult::WRITE_ERROR;
  }
  if (::close(input_fd) != 0 && result == FixResult::DONE) {
    result = FixResult::READ_ERROR;
  }
  switch (result) {
    case FixResult::DONE: return;
    case FixResult::PREMATURE_END: fail_with({"Error: Premature EOF on data block\n"});
    case FixResult::READ_ERROR: fail_with({"Error: Unable to read file ", input_name, "\n"});
    case FixResult::WRITE_ERROR: fail_with({"Error: Unable to write file ", output_name, "\n"});
    case FixResult::REPORT_ERROR: fail_with({});
  }
  fail_with({});
}

}  // namespace cassette
