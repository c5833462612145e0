// make_image: writes a synthetic cassette image of an exact size for the benchmark.
//   make_image OUT SIZE
// The image is files one after the other: a name block, 1 to 48 data blocks of 255 bytes and an
// end block (type 0xFF, length 0), each behind a few leader bytes and now and then some other
// junk. About one block in 4096 has a bad checksum. The same SIZE always gives the same bytes.
// Whatever room is left at the end too small for a whole file is filled with leader bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cassette/format.h"
#include "cassette/platform.h"

namespace {

using cassette::BLOCK_OVERHEAD;
using cassette::END_BLOCK_TYPE;
using cassette::LEADER_BYTE;
using cassette::SYNC_BYTE;

constexpr std::uint8_t DATA_BLOCK_TYPE = 0x01;
constexpr std::size_t DATA_BLOCK_SIZE = 255;
constexpr std::size_t MAX_DATA_BLOCKS = 48;
constexpr std::size_t MAX_BETWEEN = 12;  // leader and junk bytes before one block, at most

// Room for the largest file: its blocks and what stands before each of them.
constexpr std::size_t FILE_ROOM =
    (MAX_DATA_BLOCKS + 2) * (MAX_BETWEEN + BLOCK_OVERHEAD + DATA_BLOCK_SIZE);
constexpr std::size_t WRITE_BUFFER_SIZE = 4u << 20;

std::uint8_t write_buffer[WRITE_BUFFER_SIZE];
std::size_t write_used = 0;
platform::File out_file{};
const char* out_name = "";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "make_image: %s %s\n", what, out_name);
  std::exit(EXIT_FAILURE);
}

void flush_writes() {
  if (write_used > 0 && !platform::write_file(out_file, write_buffer, write_used)) {
    die("cannot write");
  }
  write_used = 0;
}

void emit(const std::uint8_t* bytes, std::size_t size) {
  if (write_used + size > WRITE_BUFFER_SIZE) {
    flush_writes();
  }
  std::memcpy(write_buffer + write_used, bytes, size);
  write_used += size;
}

// splitmix64 with a fixed seed: fast, and the same sequence on every machine.
std::uint64_t rng_state = 0x0C45'1EAD'E4B3'0001ull;
std::uint64_t next_random() {
  std::uint64_t z = (rng_state += 0x9E37'79B9'7F4A'7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
  return z ^ (z >> 31);
}
unsigned below(unsigned bound) { return static_cast<unsigned>(next_random() % bound); }

// One file put together here before it is known to fit.
struct FileBytes {
  std::uint8_t bytes[FILE_ROOM];
  std::size_t size;
};

void put_between(FileBytes& file) {
  std::size_t leader = 1 + below(6);
  for (std::size_t i = 0; i < leader; ++i) {
    file.bytes[file.size++] = LEADER_BYTE;
  }
  if (below(16) == 0) {
    std::size_t junk = 1 + below(MAX_BETWEEN - leader);
    for (std::size_t i = 0; i < junk; ++i) {
      std::uint8_t byte = static_cast<std::uint8_t>(next_random());
      file.bytes[file.size++] = byte == SYNC_BYTE ? 0x00 : byte;
    }
  }
}

void put_block(FileBytes& file, std::uint8_t type, const std::uint8_t* data, std::size_t length) {
  put_between(file);
  std::uint8_t* block = file.bytes + file.size;
  block[cassette::SYNC_AT] = SYNC_BYTE;
  block[cassette::TYPE_AT] = type;
  block[cassette::LENGTH_AT] = static_cast<std::uint8_t>(length);
  std::memcpy(block + cassette::DATA_AT, data, length);
  std::uint8_t checksum = cassette::block_checksum(block);
  if (below(4096) == 0) {
    ++checksum;  // a bad one
  }
  block[cassette::DATA_AT + length] = checksum;
  file.size += BLOCK_OVERHEAD + length;
}

void make_file(FileBytes& file) {
  static constexpr char NAME_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  file.size = 0;
  std::uint8_t name[cassette::NAME_BLOCK_SIZE];
  std::size_t name_length = 1 + below(cassette::FILE_NAME_SIZE);
  for (std::size_t i = 0; i < cassette::FILE_NAME_SIZE; ++i) {
    name[cassette::FILE_NAME_AT + i] =
        i < name_length ? static_cast<std::uint8_t>(NAME_CHARS[below(36)]) : ' ';
  }
  name[cassette::FILE_TYPE_AT] = static_cast<std::uint8_t>(below(4));  // 3 for an unknown one
  name[cassette::ASCII_FLAG_AT] = below(2) == 0 ? 0x00 : 0xFF;
  name[cassette::GAP_FLAG_AT] = below(2) == 0 ? 0x00 : 0xFF;
  std::uint64_t addresses = next_random();  // the start and load addresses, any four bytes
  std::memcpy(name + cassette::START_ADDRESS_AT, &addresses, 4);
  put_block(file, cassette::NAME_BLOCK_TYPE, name, cassette::NAME_BLOCK_SIZE);

  std::size_t blocks = 1 + below(MAX_DATA_BLOCKS);
  std::uint8_t data[DATA_BLOCK_SIZE + 1];  // whole words of random bytes; the last is unused
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < sizeof data; i += 8) {
      std::uint64_t word = next_random();
      std::memcpy(data + i, &word, 8);
    }
    put_block(file, DATA_BLOCK_TYPE, data, DATA_BLOCK_SIZE);
  }
  put_block(file, END_BLOCK_TYPE, data, 0);
}

FileBytes file;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_image OUT SIZE\n");
    return EXIT_FAILURE;
  }
  out_name = argv[1];
  char* end = nullptr;
  unsigned long long size = std::strtoull(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "make_image: bad size %s\n", argv[2]);
    return EXIT_FAILURE;
  }
  if (!platform::open_for_writing(out_name, out_file) || !platform::truncate_file(out_file)) {
    die("cannot create");
  }
  unsigned long long written = 0;
  for (;;) {
    make_file(file);
    if (file.size > size - written) {
      break;
    }
    emit(file.bytes, file.size);
    written += file.size;
  }
  // The tail: leader bytes up to the exact size.
  std::uint8_t leader[4096];
  std::memset(leader, LEADER_BYTE, sizeof leader);
  while (written < size) {
    std::size_t chunk = size - written < sizeof leader ? size - written : sizeof leader;
    emit(leader, chunk);
    written += chunk;
  }
  flush_writes();
  if (!platform::close_file(out_file)) {
    die("cannot close");
  }
  return EXIT_SUCCESS;
}
