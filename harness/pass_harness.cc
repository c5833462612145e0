/*
 * Runs one pass over an input held in memory: callbacks feed the library from it and collect the
 * image, report and objects in strings, which then go into a PassRun. run_either keeps the source,
 * sinks and buffers as locals that the library reaches through raw pointers, so the results are
 * taken out only once the pass has returned. run_pass and run_test_pass differ only in whether
 * they give it a job.
 */
#include "harness/pass_harness.h"

#include <algorithm>
#include <cstring>

#include "harness/memory_sink.h"

namespace {

// `position` counts the bytes handed out so far and stays at most the input's size, which keeps
// the subtraction in read_memory from wrapping. The input is borrowed, not copied.
struct MemorySource {
  const std::vector<std::uint8_t>* input;
  std::size_t position;
  std::size_t chunk;
  std::size_t fails_at;
};

std::ptrdiff_t read_memory(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& source = *static_cast<MemorySource*>(context);
  std::size_t left = source.input->size() - source.position;
  std::size_t count = std::min({capacity, source.chunk, left});
  // A read fails whole, before anything is copied: with chunk 4, a larger buffer and fails_at 6,
  // the first read gives bytes 0 to 3, and the second, which would reach 4 + 4 = 8 > 6, gives
  // none, not even 4 and 5.
  if (source.fails_at != NEVER && source.position + count > source.fails_at) {
    return -1;
  }
  if (count == 0) {
    return 0;  // an empty vector's data() may be null, which memcpy must never see
  }
  std::memcpy(buffer, source.input->data() + source.position, count);
  source.position += count;
  return static_cast<std::ptrdiff_t>(count);
}

// The objects' sink, which notes how much of the report had been handed over at its first write.
struct ObjectsSink {
  MemorySink sink;
  const MemorySink* report;
  std::size_t report_before = NEVER;
};

bool write_objects(void* context, const std::uint8_t* data, std::size_t size) {
  auto& objects = *static_cast<ObjectsSink*>(context);
  // NEVER stands for no write yet, so later writes leave the first figure alone. Text still
  // waiting in the report's buffer has not reached its sink and is not counted.
  if (objects.report_before == NEVER) {
    objects.report_before = objects.report->bytes.size();
  }
  return write_to_memory(&objects.sink, data, size);
}

}  // namespace

namespace {

// Runs the fix pass, or the test pass when `job` is nullptr.
PassRun run_either(const std::vector<std::uint8_t>& input, const cassette::FixJob* job,
                   const PassSetup& setup) {
  MemorySource source{&input, 0, setup.source_chunk, setup.read_fails_at};
  MemorySink image_sink{{}, setup.image_fails_after, 0};
  MemorySink report_sink{{}, setup.report_fails_after, 0};
  std::vector<std::uint8_t> input_buffer(setup.input_buffer);
  std::vector<std::uint8_t> image_buffer(setup.image_buffer);
  std::vector<std::uint8_t> report_buffer(setup.report_buffer);

  cassette::InputBuffer in = cassette::make_input(cassette::ByteSource{read_memory, &source},
                                                  input_buffer.data(), input_buffer.size());
  cassette::OutputBuffer image =
      cassette::make_output(sink_of(image_sink), image_buffer.data(), image_buffer.size());
  cassette::Report report{
      cassette::make_output(sink_of(report_sink), report_buffer.data(), report_buffer.size()),
      setup.line_at_a_time, setup.names_shown};
  report.text = setup.text;
  ObjectsSink objects_sink{{}, &report_sink};
  std::vector<std::uint8_t> objects_buffer(setup.objects_buffer != 0 ? setup.objects_buffer
                                                                     : setup.report_buffer);
  cassette::OutputBuffer objects =
      cassette::make_output(cassette::ByteSink{write_objects, &objects_sink}, objects_buffer.data(),
                            objects_buffer.size());
  if (setup.objects) {
    report.objects = &objects;
    report.counts_skipped = true;
    report.block_objects = setup.block_objects;
    report.failing_objects = setup.failing_objects;
    cassette::report_image(report, setup.image_name.data(), setup.image_name.size());
  }
  PassRun run{};
  run.result = job != nullptr ? cassette::fix_stream(*job, in, image, report, run.tally)
                              : cassette::test_stream(in, report, run.tally);
  // Moving the strings out leaves the write count and the noted report size as they were, so both
  // can still be read here. The image is copied, since its chars become bytes.
  run.report = std::move(report_sink.bytes);
  run.objects = std::move(objects_sink.sink.bytes);
  run.report_before_objects = objects_sink.report_before;
  run.image.assign(image_sink.bytes.begin(), image_sink.bytes.end());
  run.report_writes = report_sink.writes;
  return run;
}

}  // namespace

PassRun run_pass(const std::vector<std::uint8_t>& input, const cassette::FixJob& job,
                 const PassSetup& setup) {
  return run_either(input, &job, setup);
}

PassRun run_test_pass(const std::vector<std::uint8_t>& input, const PassSetup& setup) {
  return run_either(input, nullptr, setup);
}

cassette::FixJob job_with(std::int16_t leader_size, std::int16_t block_gap) {
  return cassette::job_of_counts(leader_size, block_gap);
}
