// literal_baseline: the fixing pass written the plainest way, for the benchmark to measure
// casleader against and to compare its output with: one getc or putc per byte through stdio and
// a printf for every report line.
//   literal_baseline in.cas out.cas [leader [gap]]
// It takes the names as given and handles the benchmark's own images; it is not the product.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cassette/format.h"
#include "cli/command_line.h"
#include "cli/messages.h"

namespace {

using cassette::LEADER_BYTE;

void put_leader(std::FILE* out, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    std::putc(LEADER_BYTE, out);
  }
}

// A name-block field: positions at or past the block's length read as zero.
unsigned field(const std::uint8_t* data, unsigned length, unsigned position) {
  return position < length ? data[position] : 0;
}

const char* type_label(unsigned type) {
  return type == 0 ? "BASIC" : type == 1 ? "DATA" : type == 2 ? "BINARY" : "UNKNOWN";
}

}  // namespace

int main(int argc, char** argv) {
  if (std::fputs(cli::BANNER, stdout) == EOF || argc < 3) {
    return EXIT_FAILURE;
  }
  int leader_arg = argc > 3 ? cli::parse_count(argv[3]) : cli::DEFAULT_LEADER_SIZE;
  int gap_arg = argc > 4 ? cli::parse_count(argv[4]) : cli::DEFAULT_BLOCK_GAP;
  unsigned leader = leader_arg > 0 ? static_cast<unsigned>(leader_arg) : 0;
  unsigned gap = gap_arg > 0 ? static_cast<unsigned>(gap_arg) : 0;

  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) {
    std::printf("Error: Unable to open file %s\n", in == nullptr ? argv[1] : argv[2]);
    return EXIT_FAILURE;
  }
  std::printf("Fixing %s to %s with %u byte leader, %u byte block gap\n", argv[1], argv[2], leader,
              gap);

  unsigned long long block_number = 0;
  int c;
  while ((c = std::getc(in)) != EOF) {
    if (c != cassette::SYNC_BYTE) {
      continue;
    }
    ++block_number;
    int type = std::getc(in);
    int length = type == EOF ? EOF : std::getc(in);
    std::uint8_t data[cassette::BLOCK_BUFFER_SIZE];
    int i = 0;
    for (; length != EOF && i < length && (c = std::getc(in)) != EOF; ++i) {
      data[i] = static_cast<std::uint8_t>(c);
    }
    int checksum = length != EOF && i == length ? std::getc(in) : EOF;
    if (checksum == EOF) {
      std::printf("Error: Premature EOF on data block\n");
      return EXIT_FAILURE;
    }
    std::printf("Block %03llu: Type %02x Length %03d\n", block_number, type, length);
    unsigned sum = static_cast<unsigned>(type + length);
    for (int j = 0; j < length; ++j) {
      sum += data[j];
    }
    if ((sum & 0xFF) != static_cast<unsigned>(checksum)) {
      std::printf("Block %03llu: Fails checksum\n", block_number);
    }
    bool name_block = type == cassette::NAME_BLOCK_TYPE;
    if (name_block) {
      unsigned n = static_cast<unsigned>(length);
      std::printf("\tFilename: \"");
      for (unsigned j = 0; j < cassette::FILE_NAME_SIZE; ++j) {
        std::putchar(static_cast<int>(field(data, n, j)));
      }
      std::printf("\"\n");
      std::printf("\tFiletype: %s\n", type_label(field(data, n, 8)));
      std::printf("\tAscii flag: %02x\n", field(data, n, 9));
      std::printf("\tGap flag  : %02x\n", field(data, n, 10));
      std::printf("\tStart Addr: %04x\n", field(data, n, 11) << 8 | field(data, n, 12));
      std::printf("\tLoad Addr : %04x\n", field(data, n, 13) << 8 | field(data, n, 14));
    }
    put_leader(out, gap + 1 + (name_block ? leader : 0));
    std::putc(cassette::SYNC_BYTE, out);
    std::putc(type, out);
    std::putc(length, out);
    for (int j = 0; j < length; ++j) {
      std::putc(data[j], out);
    }
    std::putc(checksum, out);
    put_leader(out, 1 + (name_block ? leader : 0));
  }
  if (std::ferror(in) || std::fclose(in) != 0 || std::ferror(out) || std::fclose(out) != 0 ||
      std::fflush(stdout) != 0) {
    std::printf("Error: I/O error\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
