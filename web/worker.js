// The worker: runs the pass on one image at a time, reading the File in slices and building the
// new image as a Blob of parts, so that no image is ever held whole in the module's memory.
// The page posts {id, file, leader, gap, testOnly}; the worker posts {id, progress} while it
// reads, then {id, outcome, report, image} (image a Blob, or null when none is written).
'use strict';

// The outcomes as the module returns them, in its order.
const OUTCOMES = ['fixed', 'unchanged', 'left', 'passed', 'failed'];
// Parts are folded into one Blob each time this much has gathered.
const FOLD_BYTES = 64 << 20;

let casleader = null;
const waiting = [];

createCasleader().then((module) => {
  casleader = module;
  waiting.splice(0).forEach(run);
});

self.onmessage = (event) => {
  if (casleader) {
    run(event.data);
  } else {
    waiting.push(event.data);
  }
};

// Reads `capacity` bytes of `file` at `offset` through `reader`: the bytes (fewer at its end),
// or null when the File cannot be read (it changed or went away).
function readSlice(reader, file, offset, capacity) {
  try {
    return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + capacity)));
  } catch (error) {
    return null;
  }
}

// Runs the fix or the test of `job.file` and posts what came of it.
function run(job) {
  const file = job.file;
  const reader = new FileReaderSync();
  const decoder = new TextDecoder();
  const report = [];
  let position = 0;
  let image = new Blob([]);
  let parts = [];
  let gathered = 0;
  casleader.casleader = {
    name: file.name,
    read(capacity) {
      const bytes = readSlice(reader, file, position, capacity);
      if (bytes) {
        position += bytes.length;
        self.postMessage({id: job.id, progress: position / (file.size || 1)});
      }
      return bytes;
    },
    readAt(offset, capacity) {
      return readSlice(reader, file, offset, capacity);
    },
    image(bytes) {
      parts.push(bytes);
      gathered += bytes.length;
      if (gathered >= FOLD_BYTES) {
        image = new Blob([image, ...parts]);
        parts = [];
        gathered = 0;
      }
      return true;
    },
    report(bytes) {
      report.push(decoder.decode(bytes, {stream: true}));
      return true;
    },
  };
  const code = job.testOnly ? casleader._casleader_test()
                            : casleader._casleader_fix(file.size, job.leader, job.gap);
  casleader.casleader = null;
  report.push(decoder.decode());
  const outcome = OUTCOMES[code];
  const written = outcome === 'fixed' || outcome === 'unchanged';
  self.postMessage({
    id: job.id,
    outcome,
    report: report.join(''),
    image: written ? new Blob([image, ...parts], {type: 'application/octet-stream'}) : null,
  });
}
