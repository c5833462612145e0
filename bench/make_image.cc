// make_image: writes synthetic cassette images for the benchmark.
//   make_image OUT SIZE       one image of an exact size
//   make_image -c DIR COUNT   a collection: COUNT small images DIR/img-00001.cas, ... in an
//                             existing folder, each one file of COLLECTION_DATA_BLOCKS data blocks
// The image is files one after the other: a name block, 1 to 48 data blocks of 255 bytes and an
// end block (type 0xFF, length 0), each behind a few leader bytes and now and then some other
// junk. About one block in 4096 has a bad checksum. The same SIZE always gives the same bytes,
// and the same COUNT the same images. Whatever room is left at the end of an image of a given
// size too small for a whole file is filled with leader bytes. Leaders this short are what the
// tool lengthens, so every image made here needs the fix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cassette/format.h"
#include "platform/platform.h"

namespace {

using cassette::BLOCK_OVERHEAD;
using cassette::END_BLOCK_TYPE;
using cassette::LEADER_BYTE;
using cassette::SYNC_BYTE;

constexpr std::uint8_t DATA_BLOCK_TYPE = 0x01;
constexpr std::size_t DATA_BLOCK_SIZE = 255;
constexpr std::size_t MAX_DATA_BLOCKS = 48;
constexpr std::size_t MAX_BETWEEN = 12;  // leader and junk bytes before one block, at most
// Data blocks in each image of a collection: with what stands around them, the image is the size
// of a small program on tape.
constexpr std::size_t COLLECTION_DATA_BLOCKS = 29;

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

// Puts one file into `file`: a name block, `data_blocks` data blocks (0: 1 to MAX_DATA_BLOCKS,
// drawn at random) and an end block.
void make_file(FileBytes& file, std::size_t data_blocks) {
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

  std::size_t blocks = data_blocks != 0 ? data_blocks : 1 + below(MAX_DATA_BLOCKS);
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

// Reads `text` as a decimal count. Returns false if it is not one.
bool read_count(const char* text, unsigned long long& count) {
  char* end = nullptr;
  count = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

// One image of exactly `size` bytes in `out_name`.
void make_sized_image(unsigned long long size) {
  if (!platform::open_for_writing(out_name, out_file) || !platform::truncate_file(out_file)) {
    die("cannot create");
  }
  unsigned long long written = 0;
  for (;;) {
    make_file(file, 0);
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
}

// `count` images of one file each, written as new files into the existing folder `folder`.
void make_collection(const char* folder, unsigned long long count) {
  char name[4096];
  for (unsigned long long i = 1; i <= count; ++i) {
    out_name = folder;  // until the image's own name is made
    int length = std::snprintf(name, sizeof name, "%s/img-%05llu.cas", folder, i);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) {
      die("name too long in");
    }
    out_name = name;
    if (!platform::open_for_writing(out_name, out_file) || !platform::truncate_file(out_file)) {
      die("cannot create");
    }
    make_file(file, COLLECTION_DATA_BLOCKS);
    emit(file.bytes, file.size);
    flush_writes();
    if (!platform::close_file(out_file)) {
      die("cannot close");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long count = 0;
  if (argc == 3 && read_count(argv[2], count)) {
    out_name = argv[1];
    make_sized_image(count);
  } else if (argc == 4 && std::strcmp(argv[1], "-c") == 0 && read_count(argv[3], count)) {
    make_collection(argv[2], count);
  } else {
    std::fprintf(stderr, "usage: make_image OUT SIZE | make_image -c DIR COUNT\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
