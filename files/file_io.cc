/*
 * Adapts open platform files to byte streams by pairing a callback with an untyped pointer, which
 * the callback casts back to the type its factory took.
 */
#include "files/file_io.h"

namespace cassette {

namespace {

std::ptrdiff_t read_from(void* context, std::uint8_t* buffer, std::size_t capacity) {
  return platform::read_file(*static_cast<platform::File*>(context), buffer, capacity);
}

bool write_to(void* context, const std::uint8_t* data, std::size_t size) {
  return platform::write_file(*static_cast<platform::File*>(context), data, size);
}

bool write_text_to(void* context, const std::uint8_t* data, std::size_t size) {
  auto& text = *static_cast<TextFile*>(context);
  // The state lives in the TextFile, not the sink, so sinks made on the same one continue each
  // other's text.
  return platform::write_text(text.file, text.state, reinterpret_cast<const char*>(data), size);
}

// Never touches its context, which discard_sink leaves null.
bool write_nowhere(void* /*context*/, const std::uint8_t* /*data*/, std::size_t /*size*/) {
  return true;
}

}  // namespace

ByteSource file_source(platform::File* file) { return ByteSource{read_from, file}; }

ByteSink file_sink(platform::File* file) { return ByteSink{write_to, file}; }

ByteSink text_sink(TextFile* file) { return ByteSink{write_text_to, file}; }

ByteSink discard_sink() { return ByteSink{write_nowhere, nullptr}; }

}  // namespace cassette
