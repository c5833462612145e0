#include "cli/console.h"

#include "cassette/file_io.h"

namespace cli {

namespace {

void put_text(cassette::OutputBuffer& out, std::string_view text) {
  cassette::put_bytes(out, text.data(), text.size());
}

void tell_error(const Console& console, std::string_view text) {
  platform::write_text(console.err_file, text.data(), text.size());
}

// The one failure whose message cannot go to standard output.
void tell_lost(Console& console) {
  if (!console.lost_told) {
    tell_error(console, "Error: Unable to write standard output\n");
    console.lost_told = true;
  }
}

}  // namespace

void open_console(Console& console, std::uint8_t* buffer, std::size_t size) {
  console.out_file = platform::standard_output();
  console.err_file = platform::standard_error();
  console.out = cassette::make_output(cassette::text_sink(&console.out_file), buffer, size);
  console.out_is_terminal = platform::is_terminal(console.out_file);
  console.out.flush_lines = console.out_is_terminal;
  console.lost_told = false;
}

void say(Console& console, std::string_view text) {
  put_text(console.out, text);
  if (console.out.flush_lines) {
    cassette::flush(console.out);
  }
}

void say_error(Console& console, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    put_text(console.out, part);
  }
  if (!cassette::flush(console.out)) {
    tell_lost(console);
    for (std::string_view part : parts) {
      tell_error(console, part);
    }
  }
}

bool close_console(Console& console) {
  if (!cassette::flush(console.out)) {
    tell_lost(console);
    return false;
  }
  return true;
}

}  // namespace cli
