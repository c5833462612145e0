// Standard output and standard error as the runs and the console need to know them: what each
// is, found out once, so that no file of a run is either of them unnoticed.
#pragma once

#include "platform/platform.h"

namespace cassette {

// A standard stream as the runs and the console need to know it.
struct StandardStream {
  platform::File file;
  bool terminal;  // a person watches it
  // A regular file or a pipe, which no file of a run may be unnoticed (the report would be
  // written into an image, an error line into an input): told apart by its identity.
  bool guarded;
  platform::FileIdentity identity;
};

struct StandardStreams {
  StandardStream output;
  StandardStream error;
  bool output_was_closed;  // standard output was closed: whatever the run writes there is lost
};

// Standard output and standard error as they are now; `output_was_closed` as
// platform::hold_standard_streams found it.
StandardStreams probe_standard_streams(bool output_was_closed);

// Whether the file of `status` is the guarded stream `stream`.
bool is_stream(const StandardStream& stream, const platform::FileStatus& status);

// Whether the file `name` reaches, if any, is the guarded stream `stream`.
bool reaches(const StandardStream& stream, const char* name);

}  // namespace cassette
