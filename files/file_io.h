// Byte sources and sinks on open files.
#pragma once

#include "cassette/byte_stream.h"
#include "platform/platform.h"

namespace cassette {

// A file written as text, and what its writes carry from one to the next.
struct TextFile {
  platform::File file;
  platform::TextState state;
};

// A source that reads `*file`, a sink that writes its bytes as they are, and a sink that writes
// text (line ends as the platform's text output has them). `file` must outlive them.
ByteSource file_source(platform::File* file);
ByteSink file_sink(platform::File* file);
ByteSink text_sink(TextFile* file);

// A sink that takes every byte and keeps none: for a report nobody reads, or an image that is
// only tested.
ByteSink discard_sink();

}  // namespace cassette
