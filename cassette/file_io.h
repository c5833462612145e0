// Byte sources and sinks on POSIX file descriptors.
#pragma once

#include <cstddef>

#include "cassette/byte_stream.h"

namespace cassette {

// Writes all `size` bytes to `fd`, resuming after short writes and interruptions. Returns false
// if any byte could not be written.
bool write_all(int fd, const void* data, std::size_t size);

// Says on standard error that standard output could not be written, the one failure whose
// message cannot go to standard output.
void report_standard_output_failure();

// A source that reads the descriptor `*fd` and a sink that writes it; `fd` must outlive them.
ByteSource fd_source(int* fd);
ByteSink fd_sink(int* fd);

}  // namespace cassette
