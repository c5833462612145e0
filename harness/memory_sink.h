// A byte sink that collects what it is given in memory and can be told to fail, for the tests
// that drive the report and the console without files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "cassette/byte_stream.h"

struct MemorySink {
  std::string bytes;
  std::size_t fails_after = std::numeric_limits<std::size_t>::max();  // takes this many, then fails
  std::size_t writes = 0;                                             // calls made
};

inline bool write_to_memory(void* context, const std::uint8_t* data, std::size_t size) {
  auto& sink = *static_cast<MemorySink*>(context);
  ++sink.writes;
  std::size_t taken =
      std::min(size, sink.fails_after - std::min(sink.fails_after, sink.bytes.size()));
  sink.bytes.append(reinterpret_cast<const char*>(data), taken);
  return taken == size;
}

inline cassette::ByteSink sink_of(MemorySink& sink) { return {write_to_memory, &sink}; }
