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

// Makes sure descriptors 0, 1 and 2 are open before any file is, so that no file the run opens
// can take the place of standard output (the report would be written into the new image) or of
// standard error. Each closed one is held by /dev/null, opened read-only for 0 and 1, so that a
// closed standard output still fails every write, as a lost report must. Returns false if one
// could not be held; nothing else should then be opened.
bool hold_standard_descriptors();

// A source that reads the descriptor `*fd` and a sink that writes it; `fd` must outlive them.
ByteSource fd_source(int* fd);
ByteSink fd_sink(int* fd);

}  // namespace cassette
