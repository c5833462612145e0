/*
 * Records once what standard output and standard error are, so that later checks compare a file's
 * status, or the status its name leads to, with that record instead of querying the streams again.
 */
#include "files/standard_streams.h"

namespace cassette {

StandardStreams probe_standard_streams(bool output_was_closed) {
  StandardStreams streams{{platform::standard_output(), false, false, {}},
                          {platform::standard_error(), false, false, {}},
                          output_was_closed};
  for (StandardStream* stream : {&streams.output, &streams.error}) {
    platform::FileStatus status{};
    stream->terminal = platform::is_terminal(stream->file);
    // A stream whose status cannot be read stays unguarded; is_stream tests `guarded` before the
    // identity, so that identity is never compared.
    stream->guarded =
        platform::file_status(stream->file, status) &&
        (status.kind == platform::FileKind::REGULAR || status.kind == platform::FileKind::PIPE);
    stream->identity = status.identity;
  }
  return streams;
}

bool is_stream(const StandardStream& stream, const platform::FileStatus& status) {
  return stream.guarded && status.identity == stream.identity;
}

bool reaches(const StandardStream& stream, const char* name) {
  platform::FileStatus status{};  // a stream that is not guarded is no file named: not looked for
  return stream.guarded && platform::name_status(name, status) && is_stream(stream, status);
}

}  // namespace cassette
