// The worker: runs the pass on one image at a time, reading the File in slices and keeping the
// new image in a file of the origin's private file system where the page has one, else a Blob of
// parts, and handing the report over in pieces the page makes Blobs of, so that no image or report
// is ever held whole in memory.
// Every message between the page and the worker has a `kind`. The page posts {kind: 'run', id,
// file, leader, gap, testOnly, store}, store the name of its folder in the origin's private file
// system, to keep new images in, or null. While the pass runs, the worker posts {kind: 'progress',
// id, progress}; {kind: 'report', id, ...piece} and {kind: 'failing', id, ...piece} for each piece
// of the report's text and of the list of failing blocks (textParts says what a piece holds); and
// once {kind: 'rows', id, blocks}, the first of its block objects (if any). Once the pass is over,
// {kind: 'closing', id, closing, line}: its closing object and closing line, so that the page can
// show how it came out at once. Last comes {kind: 'done', id, image, lost}: the new image's Blob or
// File or null, and the words of what kept a new image from being kept, or null.
'use strict';

// The block objects the module writes in full, for the page's table; past them it writes those of
// the blocks whose checksum fails alone.
const TABLE_ROWS = 1000;
// The report's text and the list of failing blocks go to the page in pieces this large, which
// the page makes Blobs of: a message or a Blob costs far more than the bytes it carries, and a
// Blob made here would hold up the pass. A piece under SMALL_PIECE is made a Blob here.
const TEXT_PIECE = 1 << 20;
const SMALL_PIECE = 64 << 10;
// The start of every MARK_LINES-th line of a text is marked, so that the page can read any line
// from a few of them on, and holds little for a text of any length. Marks are found by walking
// the lines of the bytes that hold one: the rarer they are, the less is walked.
const MARK_LINES = 8192;
// The new image is gathered in parts this large (or as large as a spare buffer), each made a Blob
// while the pass goes on: a Blob costs far more to make than the bytes it copies.
const GATHER_BYTES = 16 << 20;
// Buffers to gather in again (given back by the writer, or slices the pass is past), at most
// SPARES_KEPT: a new buffer costs a fault on each of its pages when it is first filled.
const SPARES_KEPT = 4;
const spares = [];
// The bytes of new images given to the writer and not yet given back, at most: past them the pass
// waits (where it can wait), so that a writer slower than the pass, a file on a slow disk, holds
// no more than this. More than the writer holds back for Blobs (HOLD_BYTES in writer()).
const MOST_IN_WRITER = 96 << 20;
// Whether the browser can suspend the module while it waits for a promise (JavaScript Promise
// Integration): then the pass's reads may wait for a reader worker's slices.
const SUSPENDS =
  typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
// Whether this worker can start workers of its own, a reader and a writer.
const NESTS = typeof Worker === 'function';

let casleader = null;

// Keeps `buffer` (a Uint8Array of a whole ArrayBuffer, or null) to gather the new image in, if it
// is large enough and not too many are kept already.
function keepSpare(buffer) {
  if (buffer !== null && buffer.length >= GATHER_BYTES / 2 && spares.length < SPARES_KEPT) {
    spares.push(buffer);
  }
}

// The module's bytes, from the hex digits the page holds them in.
function moduleBytes() {
  const bytes = new Uint8Array(CASLEADER_WASM.length / 2);
  for (let at = 0; at < bytes.length; ++at) {
    bytes[at] = parseInt(CASLEADER_WASM.substr(2 * at, 2), 16);
  }
  return bytes;
}

// Makes the module, here rather than by its loader so that, where the browser can, the pass's read
// of the image may wait for a promise: its import suspends, its entries are promising.
function startModule() {
  casleader = null;
  return createCasleader({
    instantiateWasm(imports, receive) {
      if (SUSPENDS) {
        imports.env.read_image = new WebAssembly.Suspending(imports.env.read_image);
      }
      WebAssembly.instantiate(moduleBytes(), imports).then(({instance, module}) => {
        const entries = SUSPENDS
          ? {
              casleader_fix: WebAssembly.promising(instance.exports.casleader_fix),
              casleader_test: WebAssembly.promising(instance.exports.casleader_test),
            }
          : {};
        receive({exports: {...instance.exports, ...entries}}, module);
      }, rethrow);
      return {};
    },
  }).then((module) => {
    casleader = module;
  });
}
let queue = startModule();

// Throws `error` outside any promise, so that whoever started this worker (the page, or for the
// writer this worker) hears of it as of any error the worker did not catch.
function rethrow(error) {
  setTimeout(() => {
    throw error;
  });
}

// The images are run one at a time, in the order they came, once the module is ready. After an
// error the worker did not catch, the module is made afresh: it is left as the error left it.
self.onmessage = (event) => {
  queue = queue
    .then(() => run(event.data)) // the one kind the page posts, 'run'
    .catch((error) => {
      rethrow(error);
      return startModule();
    });
};

// Reads `capacity` bytes of `file` at `offset` through `reader`: the bytes (fewer at its end),
// or null when the File cannot be read (it changed or went away).
function readSlice(reader, file, offset, capacity) {
  try {
    return new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + capacity)));
  } catch (_error) {
    return null;
  }
}

// The reader: a worker of its own that reads slices of a File as it is asked, {ask, file, at,
// size}, and hands each over as it comes, {ask, bytes} (null when it cannot be read). A read
// finishes only when its worker's thread is free, which this one is while the pass runs.
function reader() {
  self.onmessage = (event) => {
    const {ask, file, at, size} = event.data;
    file
      .slice(at, at + size)
      .arrayBuffer()
      .then(
        (bytes) => self.postMessage({ask, bytes}, [bytes]),
        () => self.postMessage({ask, bytes: null}),
      );
  };
}

// Starts a worker of this worker's own that runs `main` after defining `helpers`, or gives null
// where none can be started.
function startWorker(main, ...helpers) {
  if (!NESTS) {
    return null;
  }
  try {
    return new Worker(
      URL.createObjectURL(
        new Blob([`'use strict';\n${helpers.join('\n')}\n(${main})();\n`], {
          type: 'text/javascript',
        }),
      ),
    );
  } catch (_error) {
    return null;
  }
}

// The answers the reader owes, by ask.
const answers = new Map();
let asked = 0;
// Reads wait far longer than their copies take, and reads in flight wait together: a reader reads
// IN_FLIGHT slices ahead, from FIRST_SLICE doubling up to SLICE so that the pass starts soon; else
// the worker reads one at a time through FileReaderSync, in larger slices to wait fewer times.
let readerWorker = SUSPENDS ? startWorker(reader) : null;
const SLICE = readerWorker !== null ? 8 << 20 : 32 << 20;
const FIRST_SLICE = 1 << 20;
const IN_FLIGHT = 4;
if (readerWorker !== null) {
  readerWorker.onmessage = (event) => {
    const {ask, bytes} = event.data;
    if (answers.has(ask)) {
      // not failed already, by the reader's error
      answers.get(ask)(bytes === null ? null : new Uint8Array(bytes));
      answers.delete(ask);
    }
  };
  // A reader that stopped owes reads it will never answer: they fail, and the worker reads alone.
  readerWorker.onerror = (event) => {
    event.preventDefault();
    readerWorker.terminate();
    readerWorker = null;
    for (const answer of answers.values()) {
      answer(null);
    }
    answers.clear();
  };
}

// The parts of new images as Blobs: take(buffer, size, id) makes one of `size` bytes of `buffer`
// (then free again) for image `id`; image(id) is a promise of the Blob of its parts. Parts left of
// an image that never asked for its Blob are dropped.
function blobParts() {
  let parts = [];
  let partsOf = null; // the image they are of
  return {
    take(buffer, size, id) {
      if (id !== partsOf) {
        [parts, partsOf] = [[], id];
      }
      parts.push(new Blob([new Uint8Array(buffer, 0, size)])); // a copy
    },
    // Rejected when the browser cannot read a part back (its room for Blobs spent): such an image
    // would download nothing.
    async image(id) {
      const taken = id === partsOf ? parts : [];
      [parts, partsOf] = [[], null];
      await Promise.all(taken.map((part) => part.slice(0, 1).arrayBuffer()));
      return new Blob(taken, {type: 'application/octet-stream'});
    },
  };
}

// The parts of new images written to files of the folder `store` (or null) of the origin's private
// file system, from this worker's own thread, with no copy in the browser's memory: take() and
// image() as blobParts has them, but take() is a promise too.
function fileParts(store) {
  let open = null; // the file of the image being written: {id, handle, access, at, error}
  let folder = null; // the folder, once found
  const start = async (id) => {
    try {
      const root = folder === null ? await navigator.storage.getDirectory() : null;
      folder = folder || (await root.getDirectoryHandle(store, {create: true}));
      const handle = await folder.getFileHandle(`${id}.cas`, {create: true});
      const access = await handle.createSyncAccessHandle();
      access.truncate(0);
      return {id, handle, access, at: 0, error: null};
    } catch (_error) {
      return {id, handle: null};
    }
  };
  // Ends the file in hand: closed, and removed unless `keep`.
  const close = async (keep) => {
    const {handle, access} = open;
    open = null;
    access.close(); // no flush: the file is the page's scratch, not kept past it
    if (!keep) {
      await folder.removeEntry(handle.name);
    }
  };
  return {
    // True once the part is in its image's file; false where the image has no file (the browser
    // gave none), its parts to go elsewhere.
    async take(buffer, size, id) {
      if (store === null) {
        return false;
      }
      if (open !== null && open.id !== id && open.handle !== null) {
        await close(false); // an image that never asked for its file
      }
      if (open === null || open.id !== id) {
        open = await start(id);
      }
      if (open.handle === null || open.error !== null) {
        return open.handle !== null;
      }
      try {
        const wrote = open.access.write(new Uint8Array(buffer, 0, size), {at: open.at});
        open.at += wrote;
        if (wrote !== size) {
          throw new Error(`${wrote} of ${size} bytes written`);
        }
      } catch (error) {
        open.error = error;
      }
      return true;
    },
    // The file as a File, or null where the image has none; rejected, the file removed, when a part
    // could not be written (the disk full, say).
    async image(id) {
      if (open === null || open.id !== id) {
        return null;
      }
      if (open.handle === null) {
        open = null;
        return null;
      }
      const {handle, error} = open;
      await close(error === null);
      if (error !== null) {
        throw error;
      }
      return handle.getFile();
    },
  };
}

// The writer: a worker of its own that takes each part, {kind: 'part', id, part, size, store}, into
// a file (fileParts) or, in time, a Blob (blobParts), giving its buffer back, {kind: 'spare'}. Asked
// {kind: 'image', id}, it answers {kind: 'image', image}, or image null and the error's words.
function writer() {
  const parts = blobParts();
  let files = null; // made at the first part, for the folder it names
  // Parts bound for Blobs wait here, HOLD_BYTES at most, until their image is asked for: Blobs made
  // while the pass reads slow the browser's reading of the File, which goes through the same store.
  const HOLD_BYTES = 64 << 20;
  const held = [];
  let heldBytes = 0;
  // Makes Blob parts of the parts held, oldest first, until at most `most` bytes are held.
  const holdAtMost = (most) => {
    while (heldBytes > most) {
      const [buffer, bytes, of] = held.shift();
      heldBytes -= bytes;
      parts.take(buffer, bytes, of);
      self.postMessage({kind: 'spare', spare: buffer}, [buffer]);
    }
  };
  const take = async ({kind, id, part, size, store}) => {
    if (kind === 'image') {
      holdAtMost(0);
      try {
        const file = files === null ? null : await files.image(id);
        self.postMessage({kind, image: file || (await parts.image(id))});
      } catch (error) {
        parts.image(id).catch(() => {}); // what is left of it dropped
        self.postMessage({kind, image: null, error: String(error)});
      }
      return;
    }
    files = files || fileParts(store);
    const inFile = await files.take(part, size, id);
    if (inFile) {
      self.postMessage({kind: 'spare', spare: part}, [part]);
      return;
    }
    held.push([part, size, id]);
    heldBytes += size;
    holdAtMost(HOLD_BYTES);
  };
  let queue = Promise.resolve();
  self.onmessage = (event) => {
    queue = queue.then(() => take(event.data)).catch(rethrow);
  };
}

// Where the new image's parts go, take(buffer, size, id, store): to the writer, so that neither the
// pass nor the page waits while the image is kept; else, or once it has stopped, Blobs made here.
// image(id) and room() say what they give.
function startImageParts() {
  const here = blobParts();
  const madeHere = {
    take(buffer, size, id) {
      here.take(buffer, size, id);
      keepSpare(new Uint8Array(buffer));
    },
    async image(id) {
      try {
        return {image: await here.image(id), error: null};
      } catch (error) {
        return {image: null, error: String(error)};
      }
    },
  };
  const worker = startWorker(writer, blobParts, fileParts, rethrow);
  if (worker === null) {
    return {...madeHere, room: () => null};
  }
  let holds = null; // the image whose parts the writer holds
  let stopped = null; // once the writer has stopped, the error that says so
  let lost = null; // the image whose parts it held then
  // The writer holds the parts of one image at a time, so that if it stops, no other image is lost:
  // what is for it waits here, {message, transfer, answer}, while it owes an answer (`owed`).
  let owed = null; // {resolve, reject} of the promise of the image the writer owes
  const later = [];
  let inWriter = 0; // the bytes given for the writer (or waiting here) and not yet given back
  let roomMade = null; // {promise, resolve} of the room() waited for
  // Settles the room() waited for once there is room, or the writer has stopped.
  const madeRoom = () => {
    if (roomMade !== null && (inWriter < MOST_IN_WRITER || stopped !== null)) {
      roomMade.resolve();
      roomMade = null;
    }
  };
  // Gives the writer what waits for it, up to the next image asked for.
  const send = () => {
    while (owed === null && later.length > 0) {
      const {message, transfer, answer} = later.shift();
      if (message.kind === 'part') {
        holds = message.id;
      } else {
        owed = answer;
      }
      worker.postMessage(message, transfer);
    }
  };
  worker.onmessage = (event) => {
    if (event.data.kind === 'spare') {
      inWriter -= event.data.spare.byteLength;
      keepSpare(new Uint8Array(event.data.spare));
      madeRoom();
      return;
    }
    const answered = owed;
    owed = null;
    answered.resolve(event.data);
    send();
  };
  // Once the writer has stopped, the image it held is lost; what waited for it is made here.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    stopped = new Error(`the worker's writer stopped: ${event.message}`);
    lost = holds;
    owed?.reject(stopped);
    owed = null;
    for (const {message, answer} of later.splice(0)) {
      if (message.kind === 'part') {
        inWriter -= message.part.byteLength;
        madeHere.take(message.part, message.size, message.id);
      } else {
        madeHere.image(message.id).then(answer.resolve);
      }
    }
    madeRoom();
  };
  return {
    take(buffer, size, id, store) {
      if (stopped !== null) {
        madeHere.take(buffer, size, id);
        return;
      }
      inWriter += buffer.byteLength;
      later.push({message: {kind: 'part', id, part: buffer, size, store}, transfer: [buffer]});
      send();
    },
    // Null, or a promise that settles once the writer holds less than MOST_IN_WRITER.
    room() {
      if (inWriter < MOST_IN_WRITER || stopped !== null) {
        return null;
      }
      if (roomMade === null) {
        let resolve;
        const promise = new Promise((settle) => {
          resolve = settle;
        });
        roomMade = {promise, resolve};
      }
      return roomMade.promise;
    },
    // A promise of {image, error}: the Blob or File, or null and the words of what kept it from
    // being kept; rejected for an image some of whose parts the writer held when it stopped.
    image(id) {
      if (stopped !== null) {
        return lost === id ? Promise.reject(stopped) : madeHere.image(id);
      }
      return new Promise((resolve, reject) => {
        later.push({message: {kind: 'image', id}, transfer: [], answer: {resolve, reject}});
        send();
      });
    },
  };
}
const imageParts = startImageParts();

// As readSlice, without waiting, by the reader: a promise of the bytes, or of null.
function readSliceLater(file, offset, capacity) {
  const ask = ++asked;
  readerWorker.postMessage({ask, file, at: offset, size: capacity});
  return new Promise((resolve) => answers.set(ask, resolve));
}

// Gathers the bytes it is given, put(bytes), into buffers from fresh() (Uint8Arrays of whole
// ArrayBuffers), and hands each on, give(arrayBuffer, size), when it is full or at flush().
function gathering(fresh, give) {
  let buffer = null; // made when first needed
  let filled = 0; // the bytes in it
  const flush = () => {
    if (buffer !== null) {
      give(buffer.buffer, filled);
      buffer = null;
      filled = 0;
    }
  };
  const put = (bytes) => {
    for (let at = 0; at < bytes.length; ) {
      buffer = buffer || fresh();
      const count = Math.min(bytes.length - at, buffer.length - filled);
      buffer.set(bytes.subarray(at, at + count), filled);
      filled += count;
      at += count;
      if (filled === buffer.length) {
        flush();
      }
    }
  };
  return {put, flush};
}

// A text of UTF-8 lines gathered into pieces of about TEXT_PIECE bytes as it comes, put(bytes,
// lineEnds) with the count of line ends in bytes, the last piece at flush(): each goes to
// give(piece) with what is known of the text up to its end (flush says what).
function textParts(give) {
  let size = 0; // the bytes of the parts given so far
  let lines = 0;
  let lineAt = 0;
  let lastLine = 0;
  let piece = null; // the piece being filled, made when first needed, and its bytes
  let filled = 0;
  let marks = [];
  const flush = () => {
    if (piece === null) {
      return;
    }
    size += filled;
    // The piece's bytes (given away) and length; the text's size and line ends so far; the starts
    // of its lines numbered from 0 that are multiples of `every` found here; the start of its last
    // whole line, and of the line after its last line end (its size if it ends with one).
    give({
      bytes: piece.buffer,
      length: filled,
      size,
      lines,
      marks,
      every: MARK_LINES,
      lastLine,
      lineAt,
    });
    [piece, filled, marks] = [null, 0, []];
  };
  // The starts of the marked lines in `bytes`, at `start` in the text, found by walking from
  // line end to line end only where the bytes hold a mark.
  const markIn = (bytes, start, lineEnds) => {
    let end = -1;
    let walked = 0;
    for (let wanted = MARK_LINES - (lines % MARK_LINES); wanted <= lineEnds; wanted += MARK_LINES) {
      for (; walked < wanted; ++walked) {
        end = bytes.indexOf(10, end + 1);
      }
      marks.push(start + end + 1);
    }
  };
  // Where the last line and the line after it start, from the last line ends of `bytes`.
  const lastLinesIn = (bytes, start, lineEnds) => {
    const last = bytes.lastIndexOf(10);
    lastLine = lineEnds > 1 ? start + bytes.lastIndexOf(10, last - 1) + 1 : lineAt;
    lineAt = start + last + 1;
  };
  const put = (bytes, lineEnds) => {
    if (piece !== null && filled + bytes.length > piece.length) {
      flush();
    }
    piece = piece || new Uint8Array(Math.max(TEXT_PIECE, bytes.length));
    const start = size + filled;
    markIn(bytes, start, lineEnds);
    if (lineEnds > 0) {
      lastLinesIn(bytes, start, lineEnds);
    }
    lines += lineEnds;
    piece.set(bytes, filled);
    filled += bytes.length;
  };
  return {put, flush};
}

// The JSON objects of one image, one a line, as the module writes them, take(bytes): the first
// TABLE_ROWS block objects go to rows(blocks) once there are as many or the objects end, each
// failing block to failing as a line of the page's own; closing() is the closing object.
function objectLines(rows, failing) {
  const decoder = new TextDecoder();
  const encoder = new TextEncoder();
  const blocks = [];
  let rowsGiven = false;
  let tail = new Uint8Array(0); // the bytes after the last line end so far
  let closing = null;
  const hex = (byte) => byte.toString(16).padStart(2, '0');
  const giveRows = () => {
    if (!rowsGiven && blocks.length > 0) {
      rows(blocks);
    }
    rowsGiven = true;
  };
  return {
    take(bytes) {
      const all = new Uint8Array(tail.length + bytes.length);
      all.set(tail);
      all.set(bytes, tail.length);
      const end = all.lastIndexOf(10);
      if (end < 0) {
        tail = all;
        return;
      }
      for (const line of decoder.decode(all.subarray(0, end)).split('\n')) {
        const object = JSON.parse(line);
        if (object.block === undefined) {
          closing = object;
          continue;
        }
        if (blocks.length < TABLE_ROWS) {
          blocks.push(object);
        }
        if (!object.checksum_ok) {
          const {block, offset, type, length, checksum} = object;
          failing.put(
            encoder.encode(
              `Block ${block}, offset ${offset}: type ${hex(type)}, length ${length}, ` +
                `stored checksum ${hex(checksum)}\n`,
            ),
            1,
          );
        }
      }
      if (blocks.length === TABLE_ROWS) {
        giveRows();
      }
      tail = all.slice(end + 1);
    },
    // The closing object, once every object is taken, the rows given if they were not yet.
    closing() {
      giveRows();
      failing.flush();
      return closing;
    },
  };
}

// The File of an image read for the pass: read() and readAt() as the module's imports ask
// (glue.cc), progress(fraction) told at most once a hundredth; readAhead() asks for the first
// slices before the pass does; position() is where the pass has read to.
function fileSlices(file, progress) {
  const reader = new FileReaderSync();
  let position = 0;
  let ahead = null; // the slice the pass reads from, from aheadAt on
  let aheadAt = 0;
  let behind = null; // the slice before it, from behindAt on, to compare the new image with
  let behindAt = 0;
  const later = []; // the slices on their way, in order: {at, bytes}, bytes a promise
  let laterAt = 0; // where the next slice to ask for starts
  let shown = -1; // the progress last told, in hundredths
  const readAhead = () => {
    while (readerWorker !== null && later.length < IN_FLIGHT && laterAt < file.size) {
      const size = Math.min(SLICE, Math.max(FIRST_SLICE, laterAt));
      later.push({at: laterAt, bytes: readSliceLater(file, laterAt, size)});
      laterAt += size;
    }
  };
  // The next `capacity` bytes at most from the slice in hand, the progress told.
  const fromSlice = (capacity) => {
    if (ahead === null) {
      return null;
    }
    const bytes = ahead.subarray(position - aheadAt, position - aheadAt + capacity);
    if (bytes.length > 0) {
      position += bytes.length;
      const fraction = position / (file.size || 1);
      if (Math.floor(fraction * 100) > shown) {
        shown = Math.floor(fraction * 100);
        progress(fraction);
      }
    }
    return bytes;
  };
  return {
    readAhead,
    position: () => position,
    // The next bytes, or where the slice in hand is used up, the bytes of the next slice: now, or
    // when the File is read ahead, a promise of them; null when the File cannot be read.
    read(capacity) {
      if (ahead !== null && position < aheadAt + ahead.length) {
        return fromSlice(capacity);
      }
      keepSpare(behind);
      [behind, behindAt] = [ahead, aheadAt];
      if (readerWorker === null) {
        [ahead, aheadAt] = [readSlice(reader, file, position, SLICE), position];
        return fromSlice(capacity);
      }
      readAhead();
      const next = later.shift();
      if (next === undefined) {
        // at the end
        [ahead, aheadAt] = [new Uint8Array(0), position];
        return fromSlice(capacity);
      }
      return next.bytes.then((bytes) => {
        // Each slice but the last is whole; one that is not means the File changed under it.
        [ahead, aheadAt] = [next.at === position ? bytes : null, next.at];
        readAhead();
        return fromSlice(capacity);
      });
    },
    // The old image read back, to compare with the new one: from the slices in hand, which hold
    // the bytes the pass has just read, or else from the File.
    readAt(offset, capacity) {
      for (const [bytes, at] of [
        [ahead, aheadAt],
        [behind, behindAt],
      ]) {
        const end = bytes === null ? 0 : at + bytes.length;
        if (bytes !== null && offset >= at && (offset + capacity <= end || end === file.size)) {
          return bytes.subarray(offset - at, offset - at + capacity);
        }
      }
      return readSlice(reader, file, offset, capacity);
    },
  };
}

// The report of image `id` as the module hands it over, text(bytes, lineEnds, closing) and
// objects(bytes), each piece of text posted as it is made; once the pass is over, flushText(),
// closing() (the closing object) and closingLine() (its line, no line end).
function imageReport(id) {
  // A small piece (a small image's whole report) is made a Blob here, which costs the pass little
  // and keeps the page's thread free for a long batch; a larger one the page makes a Blob of.
  const post = (kind) => (piece) => {
    if (piece.length >= SMALL_PIECE) {
      self.postMessage({kind, id, ...piece}, [piece.bytes]);
      return;
    }
    const {bytes, ...rest} = piece;
    self.postMessage({kind, id, ...rest, part: new Blob([new Uint8Array(bytes, 0, piece.length)])});
  };
  const text = textParts(post('report'));
  const failing = textParts(post('failing'));
  const objects = objectLines((blocks) => self.postMessage({kind: 'rows', id, blocks}), failing);
  const decoder = new TextDecoder();
  let line = '';
  return {
    text(bytes, lineEnds, closing) {
      text.put(bytes, lineEnds);
      if (closing) {
        line += decoder.decode(bytes, {stream: true});
      }
      return true;
    },
    closingLine: () => (line + decoder.decode()).replace(/\n$/, ''),
    objects(bytes) {
      objects.take(bytes);
      return true;
    },
    flushText: text.flush,
    closing: objects.closing,
  };
}

// Runs the fix or the test of `job.file` and posts what came of it: its new image once it is kept,
// which may be after the next image has started.
async function run(job) {
  const {id, file} = job;
  const reading = fileSlices(file, (progress) =>
    self.postMessage({kind: 'progress', id, progress}),
  );
  const report = imageReport(id);
  const newImage = gathering(
    () => spares.pop() || new Uint8Array(GATHER_BYTES),
    (buffer, size) => {
      imageParts.take(buffer, size, id, job.store);
    },
  );
  casleader.casleader = {
    name: file.name,
    // Where the pass can wait, it waits while the writer holds all it may.
    read(capacity) {
      const room = SUSPENDS ? imageParts.room() : null;
      return room === null ? reading.read(capacity) : room.then(() => reading.read(capacity));
    },
    readAt: reading.readAt,
    image(bytes) {
      newImage.put(bytes);
      return true;
    },
    report: report.text,
    objects: report.objects,
  };
  reading.readAhead(); // under way while the module starts
  try {
    if (job.testOnly) {
      await casleader._casleader_test(TABLE_ROWS);
    } else {
      await casleader._casleader_fix(file.size, job.leader, job.gap, TABLE_ROWS);
    }
  } finally {
    report.flushText(); // the page has what the report said, even when the pass stopped
  }
  casleader.casleader = null;
  const closing = report.closing();
  self.postMessage({kind: 'closing', id, closing, line: report.closingLine()});
  newImage.flush();
  // The next image need not wait while this one is kept.
  const written = !job.testOnly && (closing.outcome === 'fixed' || closing.outcome === 'unchanged');
  imageParts.image(id).then(
    ({image, error}) => {
      const lost = written && image === null ? error : null;
      self.postMessage({kind: 'done', id, image: written ? image : null, lost});
    },
    (error) =>
      self.postMessage({kind: 'done', id, image: null, lost: written ? String(error) : null}),
  );
}
