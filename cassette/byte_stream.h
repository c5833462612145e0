// Byte sources and sinks, and the fixed buffers the pass reads and writes through. A source or
// sink is a plain function with a context pointer, called once per buffer, never once per byte:
// files, memory and test fakes all plug in the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cassette {

// Reads up to `capacity` bytes into `buffer`. Returns the count read (at least 1), 0 at the end
// of the input, or -1 on a read error. A short count says nothing about the end of the input.
struct ByteSource {
  std::ptrdiff_t (*read)(void* context, std::uint8_t* buffer, std::size_t capacity);
  void* context;
};

// Writes all `size` bytes or fails: returns false when not every byte could be written.
struct ByteSink {
  bool (*write)(void* context, const std::uint8_t* data, std::size_t size);
  void* context;
};

// A source read through a caller's buffer.
struct InputBuffer {
  ByteSource source;
  std::uint8_t* data;
  std::size_t capacity;
  std::size_t position;  // next byte to hand out
  std::size_t end;       // bytes of `data` filled by the last read
  std::uint64_t before;  // bytes the earlier reads filled: `before + position` is the offset of
                         // the next byte in the input
  bool at_end;           // the source said end of input
  bool failed;           // the source reported a read error
};

// A sink written through a caller's buffer. After the first failed write, `failed` is set and
// everything put afterwards is dropped: the failure is reported once, by whoever checks it.
struct OutputBuffer {
  ByteSink sink;
  std::uint8_t* data;
  std::size_t capacity;
  std::size_t used;
  bool failed;
};

// Buffers over `data`, which must hold at least one byte and outlive them.
InputBuffer make_input(ByteSource source, std::uint8_t* data, std::size_t capacity);
OutputBuffer make_output(ByteSink sink, std::uint8_t* data, std::size_t capacity);

// Refills an empty input buffer. Returns false at the end of input or on a read error.
bool refill(InputBuffer& in);

// Copies the next `size` bytes into `to`. Returns false if the input ends or fails first.
bool read_exact(InputBuffer& in, std::uint8_t* to, std::size_t size);

// Drops the bytes before the next one equal to `byte`, looking through the buffer with memchr,
// and leaves that byte as the next to be taken. Returns false if the input ends or fails first.
bool search(InputBuffer& in, std::uint8_t byte);

// As search(in, byte), and counts into `others` the bytes it drops that are not `usual`.
bool search(InputBuffer& in, std::uint8_t byte, std::uint8_t usual, std::uint64_t& others);

// The next `size` bytes where they stand in the buffer, when all of them are there already, else
// nullptr. Reads nothing and takes nothing: see skip.
inline const std::uint8_t* look(const InputBuffer& in, std::size_t size) {
  return in.end - in.position >= size ? in.data + in.position : nullptr;
}

// Takes the next `size` bytes, which look has just found in the buffer.
inline void skip(InputBuffer& in, std::size_t size) { in.position += size; }

// Hands the buffered bytes to the sink. Returns false if this or any earlier write failed.
bool flush(OutputBuffer& out);

// Drops the buffered bytes unwritten; later puts go on as before.
inline void drop_buffered(OutputBuffer& out) { out.used = 0; }

// Room for up to `size` bytes at the end of the buffer when it has that much left, else nullptr
// (also after a failure). Nothing of it counts as put until put_in_place says how much.
inline std::uint8_t* room_ahead(const OutputBuffer& out, std::size_t size) {
  return out.failed || out.capacity - out.used < size ? nullptr : out.data + out.used;
}

// Counts the first `size` bytes of the room room_ahead gave as put.
inline void put_in_place(OutputBuffer& out, std::size_t size) { out.used += size; }

// Appends bytes, handing full buffers to the sink.
void put_bytes(OutputBuffer& out, const std::uint8_t* bytes, std::size_t size);
void put_run(OutputBuffer& out, std::uint8_t byte, std::size_t count);

inline void put_bytes(OutputBuffer& out, const char* text, std::size_t size) {
  put_bytes(out, reinterpret_cast<const std::uint8_t*>(text), size);
}

}  // namespace cassette
