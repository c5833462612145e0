/*
 * Moves bytes between sources or sinks and a caller's buffer. On input, refill runs once position
 * reaches end, and read_exact and search loop over it. On output, room_for hands a full buffer to
 * the sink before put_bytes and put_run go on, so the last partly filled buffer needs a flush from
 * the caller.
 */
#include "cassette/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace cassette {

InputBuffer make_input(ByteSource source, std::uint8_t* data, std::size_t capacity) {
  return InputBuffer{source, data, capacity, 0, 0, 0, false, false};
}

OutputBuffer make_output(ByteSink sink, std::uint8_t* data, std::size_t capacity) {
  return OutputBuffer{sink, data, capacity, 0, false};
}

bool refill(InputBuffer& in) {
  if (in.at_end || in.failed) {
    return false;
  }
  // Must precede the change of `end`: after reads of 100 and 50 bytes, `before` is 100, the offset
  // of data[0].
  in.before += in.end;
  std::ptrdiff_t count = in.source.read(in.source.context, in.data, in.capacity);
  in.position = 0;
  in.end = count > 0 ? static_cast<std::size_t>(count) : 0;
  in.at_end = count == 0;
  in.failed = count < 0;
  return count > 0;
}

// On false, the bytes that did arrive are already taken and copied to `to`.
bool read_exact(InputBuffer& in, std::uint8_t* to, std::size_t size) {
  while (size > 0) {
    if (in.position == in.end && !refill(in)) {
      return false;
    }
    std::size_t chunk = std::min(size, in.end - in.position);
    std::memcpy(to, in.data + in.position, chunk);
    in.position += chunk;
    to += chunk;
    size -= chunk;
  }
  return true;
}

bool search(InputBuffer& in, std::uint8_t byte) {
  for (;;) {
    if (in.position == in.end && !refill(in)) {
      return false;
    }
    const void* found = std::memchr(in.data + in.position, byte, in.end - in.position);
    if (found != nullptr) {
      in.position = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in.data);
      return true;
    }
    in.position = in.end;
  }
}

bool flush(OutputBuffer& out) {
  if (!out.failed && out.used > 0 && !out.sink.write(out.sink.context, out.data, out.used)) {
    out.failed = true;
  }
  // Emptied after a failure too; `failed` is what stops later puts.
  out.used = 0;
  return !out.failed;
}

namespace {

// How many of `wanted` bytes fit at the end of the buffer now, after handing a full buffer to the
// sink; 0 once a write has failed.
std::size_t room_for(OutputBuffer& out, std::size_t wanted) {
  // Ends the callers' loops, and leaves a just-filled buffer unflushed until more bytes come.
  if (wanted == 0) {
    return 0;
  }
  if (out.used == out.capacity) {
    flush(out);
  }
  return out.failed ? 0 : std::min(wanted, out.capacity - out.used);
}

}  // namespace

void put_bytes(OutputBuffer& out, const std::uint8_t* bytes, std::size_t size) {
  while (std::size_t chunk = room_for(out, size)) {
    std::memcpy(out.data + out.used, bytes, chunk);
    out.used += chunk;
    bytes += chunk;
    size -= chunk;
  }
}

void put_run(OutputBuffer& out, std::uint8_t byte, std::size_t count) {
  // With capacity 8, used 6 and count 5: 2 bytes, a flush, then 3.
  while (std::size_t chunk = room_for(out, count)) {
    std::memset(out.data + out.used, byte, chunk);
    out.used += chunk;
    count -= chunk;
  }
}

}  // namespace cassette
