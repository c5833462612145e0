// The page: takes the images chosen or dropped, hands them to the worker one by one, and shows
// each batch of images under a heading of its own, newest first: each image's outcome in the
// page's own words and in the tool's line, its report, its failing blocks and its downloads.
// Every fixed image can be taken in one .zip.
'use strict';

// The counts as the command line bounds them (COMMAND_LINE_COUNTS is put before this script when
// the page is assembled, from the tool's own constants).
const LARGEST_COUNT = COMMAND_LINE_COUNTS.largest;
// A text of at most WHOLE_LINES lines is shown whole; a longer one WINDOW_LINES at a time, so that
// the page lays out a bounded number of lines however long the report.
const WHOLE_LINES = 10000;
const WINDOW_LINES = 1000;
// Images are given their sections this many to a task, so that a long batch never holds the page.
const SECTIONS_AT_ONCE = 100;
// The .zip is made into Blob parts of about this many bytes as fflate writes it.
const ZIP_PART = 16 << 20;

const form = {
  images: document.getElementById('images'),
  drop: document.getElementById('drop'),
  leader: document.getElementById('leader'),
  gap: document.getElementById('gap'),
  testOnly: document.getElementById('test-only'),
  error: document.getElementById('fields-error'),
  waiting: document.getElementById('waiting'),
};
const summary = document.getElementById('summary');
const results = document.getElementById('results');
const all = document.getElementById('all');
const makeZip = document.getElementById('make-zip');
const zipNote = document.getElementById('zip-note');

const worker = new Worker(
  URL.createObjectURL(
    new Blob([document.getElementById('worker-code').textContent], {type: 'text/javascript'}),
  ),
);
// The images sent to the worker and not yet done, by id; the images written, by id: {name, blob}.
const pending = new Map();
const written = new Map();
// Images chosen while a count was refused, run once the counts are right.
let held = [];
let nextId = 0;
// The object URL of the last .zip made, given back when the next is made.
let zipUrl = null;
// The prefix of the folders of the origin's private file system that pages keep new images in,
// and the name of the file of such a folder that the last .zip is written to.
const STORE_PREFIX = 'casleader-';
const ZIP_FILE = 'images.zip';
// The name of this page's folder, once it is made ready; null where the browser gives the page no
// such file system (opened from disk) or no locks: its images are Blobs then.
let store = null;

// Makes this page's folder of the origin's private file system ready, named afresh and held by a
// lock of its name while the page is open; removes the folders whose lock no page holds (their
// pages have closed). Gives the name, or null where there is no such file system.
async function openStore() {
  if (!navigator.storage?.getDirectory || !navigator.locks) {
    return null;
  }
  try {
    const root = await navigator.storage.getDirectory();
    const name = `${STORE_PREFIX}${crypto.randomUUID()}`;
    await new Promise((held, refused) => {
      navigator.locks
        .request(name, () => {
          held();
          return new Promise(() => {}); // held until the page closes
        })
        .catch(refused);
    });
    const others = [];
    for await (const other of root.keys()) {
      if (other.startsWith(STORE_PREFIX) && other !== name) {
        others.push(other);
      }
    }
    for (const other of others) {
      navigator.locks.request(other, {ifAvailable: true}, (lock) =>
        lock === null ? undefined : root.removeEntry(other, {recursive: true}).catch(() => {}),
      );
    }
    return name;
  } catch (_error) {
    return null; // a page opened from disk, say
  }
}
// Settled once the folder is ready or known to be missing: the images wait for it.
const storeReady = openStore().then((name) => {
  store = name;
});

// Removes the files of this page's folder named `names`, where there are any.
async function forgetKept(names) {
  if (store === null) {
    return;
  }
  try {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(store);
    for (const name of names) {
      await folder.removeEntry(name).catch(() => {}); // a Blob, say, and no file
    }
  } catch (_error) {
    // the folder is gone already
  }
}

// The count in `text` as the command line reads one: decimal digits alone, at least one, worth
// 0 to LARGEST_COUNT; else null.
function readCount(text) {
  if (!/^[0-9]+$/.test(text)) {
    return null;
  }
  let value = 0;
  for (const digit of text) {
    value = value * 10 + Number(digit);
    if (value > LARGEST_COUNT) {
      return null;
    }
  }
  return value;
}

// The leader size and block gap of the fields, or null after saying what to type in the first
// field that is refused.
function readCounts() {
  const fields = [
    [form.leader, 'Leader size'],
    [form.gap, 'Block gap'],
  ];
  const counts = [];
  let refusal = '';
  for (const [field, words] of fields) {
    const count = readCount(field.value);
    field.setAttribute('aria-invalid', count === null ? 'true' : 'false');
    if (count === null && !refusal) {
      const given = field.value === '' ? '' : `, not "${field.value}"`;
      refusal = `${words}: type a whole number from 0 to ${LARGEST_COUNT}${given}.`;
    }
    counts.push(count);
  }
  form.error.textContent = refusal;
  return refusal ? null : {leader: counts[0], gap: counts[1]};
}

// A new element `tag` with the attributes of `attributes` and the children `children` (texts or
// elements).
function element(tag, attributes = {}, ...children) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    made.setAttribute(name, value);
  }
  made.append(...children);
  return made;
}

// A file's name isolated from the text around it, so that its characters cannot reorder that
// text.
function nameOf(name) {
  return element('bdi', {}, name);
}

// The whole number `count` with its digits in groups of three, "1,234,567". Made here: the
// browser's own formatting loads its locale data on first use, a pause the user would wait for.
function grouped(count) {
  return String(count).replace(/\B(?=(\d{3})+$)/g, ',');
}

// `count` and `word`, the word made plural with an "s" where the count is not one.
function counted(count, word) {
  return `${grouped(count)} ${word}${count === 1 ? '' : 's'}`;
}

// The time of day of `date` on a 24-hour clock, "15:04:05", made here as grouped() is.
function clockTime(date) {
  const two = (value) => String(value).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// The lines of a text as the worker hands it over in pieces (textParts in worker.js): the parts,
// and the marks that let any line be read from a few of them on.
function lineStore() {
  return {parts: [], size: 0, lines: 0, marks: [0], every: 1, lastLine: 0, lineAt: 0};
}

// Takes the next piece of a text into `store`: its Blob, or its bytes made a Blob.
function takePiece(store, piece) {
  store.parts.push(piece.part ?? new Blob([new Uint8Array(piece.bytes, 0, piece.length)]));
  store.marks.push(...piece.marks);
  Object.assign(store, {
    size: piece.size,
    lines: piece.lines,
    every: piece.every,
    lastLine: piece.lastLine,
    lineAt: piece.lineAt,
  });
}

// Adds `line` and a line end to the text of `store`.
function addLine(store, line) {
  const bytes = new TextEncoder().encode(`${line}\n`);
  const lines = store.lines + 1;
  const size = store.size + bytes.length;
  takePiece(store, {
    bytes: bytes.buffer,
    length: bytes.length,
    size,
    lines,
    marks: lines % store.every === 0 ? [size] : [],
    every: store.every,
    lastLine: store.lineAt,
    lineAt: size,
  });
}

// The lines of `store` there are to show: a last line without its line end is one too.
function linesOf(store) {
  return store.lines + (store.lineAt === store.size ? 0 : 1);
}

// The text of `count` lines of `store` from line `first` on (numbered from 0), each with its line
// end, read from the whole text `blob`.
async function readLines(store, blob, first, count) {
  const mark = Math.floor(first / store.every);
  const endMark = Math.ceil((first + count) / store.every);
  const to = endMark < store.marks.length ? store.marks[endMark] : store.size;
  const text = await blob.slice(store.marks[mark], to).text();
  let start = 0;
  for (let skip = first - mark * store.every; skip > 0 && start < text.length; --skip) {
    start = text.indexOf('\n', start) + 1 || text.length;
  }
  let end = start;
  for (let take = count; take > 0 && end < text.length; --take) {
    end = text.indexOf('\n', end) + 1 || text.length;
  }
  return text.slice(start, end);
}

// Shows the text of `store` (whole as `blob`) in `pre`: whole, if it has at most WHOLE_LINES
// lines; else WINDOW_LINES of them at a time, with buttons and a field that reach any line, put in
// `holder` before `pre`.
async function showLines(store, blob, pre, holder, what) {
  const lines = linesOf(store);
  if (lines <= WHOLE_LINES) {
    pre.textContent = await blob.text();
    return;
  }
  const shown = element('p', {class: 'lines-shown', 'aria-live': 'polite'});
  const field = element('input', {type: 'text', inputmode: 'numeric', size: '9'});
  const go = element('button', {type: 'submit'}, 'Show');
  const buttons = [
    ['First lines', () => 0],
    ['Earlier lines', (first) => first - WINDOW_LINES],
    ['Later lines', (first) => first + WINDOW_LINES],
    ['Last lines', () => lines - WINDOW_LINES],
  ].map(([words, to]) => [element('button', {type: 'button'}, words), to]);
  const nav = element(
    'form',
    {class: 'lines', 'aria-label': `Lines of ${what}`},
    shown,
    ...buttons.map(([button]) => button),
    element('label', {}, 'Show from line ', field),
    go,
  );
  let first = 0;
  const show = async (wanted) => {
    first = Math.max(0, Math.min(wanted, lines - WINDOW_LINES));
    pre.textContent = await readLines(store, blob, first, WINDOW_LINES);
    const last = Math.min(first + WINDOW_LINES, lines);
    shown.textContent = `Lines ${grouped(first + 1)} to ${grouped(last)} of ${grouped(lines)}: download the whole text to see it all at once.`;
  };
  for (const [button, to] of buttons) {
    button.addEventListener('click', () => show(to(first)));
  }
  nav.addEventListener('submit', (event) => {
    event.preventDefault();
    const line = Number.parseInt(field.value, 10);
    if (line >= 1) {
      show(line - 1);
    }
  });
  holder.insertBefore(nav, pre);
  await show(0);
}

// A new batch of `count` images under a heading of its own, above the batches before it.
function newBatch(count, testOnly) {
  const time = clockTime(new Date());
  const doing = testOnly ? 'checked only' : 'to fix';
  const clear = element('button', {type: 'button', disabled: ''}, 'Clear these results');
  const batch = {
    holder: element('div', {class: 'batch'}),
    line: element('p', {class: 'summary'}),
    clear,
    testOnly,
    count,
    ids: [],
    urls: [],
    states: new Map(),
    ended: 0, // its images ended: their downloads given, or failed
  };
  batch.holder.append(element('h2', {}, `${counted(count, 'image')} ${doing}, chosen at ${time}`));
  batch.holder.append(batch.line, clear);
  results.prepend(batch.holder);
  clear.addEventListener('click', () => clearBatch(batch));
  countBatch(batch);
  return batch;
}

// How images can come out, in the order the summary counts them: [state, the summary's words].
const STATES = [
  ['fixed', 'fixed'],
  ['passed', 'good'],
  ['warning', 'with failing checksums'],
  ['unchanged', 'needed no change'],
  ['not-fixed', 'not fixed'],
  ['failed', 'failed'],
];

// Says in the batch's summary (and in #summary, if it is the newest) how many of its images came
// out each way, the ways none did left out, and how many are still to do.
function countBatch(batch) {
  const parts = [];
  let done = 0;
  for (const [state, words] of STATES) {
    const count = batch.states.get(state) || 0;
    done += count;
    if (count > 0) {
      parts.push(`${grouped(count)} ${words}`);
    }
  }
  if (done < batch.count) {
    parts.push(`${grouped(batch.count - done)} still to do`);
  }
  batch.line.textContent = `${counted(batch.count, 'image')}: ${parts.join(', ')}`;
  if (results.firstElementChild === batch.holder) {
    summary.textContent = batch.line.textContent;
  }
  // Cleared only once every image has ended: one still being kept would come back.
  batch.clear.disabled = batch.ended < batch.count;
}

// Removes a batch's results and gives back what its images held.
function clearBatch(batch) {
  for (const id of batch.ids) {
    written.delete(id);
  }
  const kept = batch.ids.map((id) => `${id}.cas`);
  for (const url of batch.urls) {
    URL.revokeObjectURL(url);
  }
  batch.holder.remove();
  if (zipUrl !== null) {
    URL.revokeObjectURL(zipUrl); // the last .zip holds this batch's images too
    zipUrl = null;
    kept.push(ZIP_FILE);
  }
  forgetKept(kept);
  const newest = results.querySelector('.batch .summary');
  summary.textContent = newest ? newest.textContent : '';
  all.hidden = written.size < 2;
}

// Starts the fix (or the test) of each of `files` with the fields' counts, as a new batch; when a
// count is refused, the files are held until the counts are right.
function start(files) {
  if (files.length === 0) {
    return;
  }
  const counts = readCounts();
  if (!counts) {
    held = held.concat(files);
    const they = held.length === 1 ? 'it' : 'they';
    form.waiting.textContent = `${counted(held.length, 'image')} chosen: ${they} will be fixed once the numbers above are right and you press Enter.`;
    return;
  }
  const testOnly = form.testOnly.checked;
  const batch = newBatch(files.length, testOnly);
  const left = [...files];
  const startSome = () => {
    for (const file of left.splice(0, SECTIONS_AT_ONCE)) {
      startImage(batch, file, counts, testOnly);
    }
    if (left.length > 0) {
      setTimeout(startSome);
    }
  };
  startSome();
}

// Starts the fix (or the test) of one image of `batch`: its section, then its job to the worker.
function startImage(batch, file, counts, testOnly) {
  const id = nextId++;
  const section = element('section', {'data-image': file.name});
  const state = element('p', {class: 'state'}, 'Waiting its turn…');
  const progress = element('progress', {max: '1', value: '0'});
  progress.setAttribute('aria-label', `Progress of ${file.name}`);
  // The report is shown once the image is done: shown as it grew, it would be laid out again at
  // every frame.
  const report = element('pre', {
    class: 'report',
    tabindex: '0',
    'aria-label': `Report on ${file.name}`,
    hidden: '',
  });
  section.append(element('h3', {}, nameOf(file.name)), state, progress, report);
  batch.holder.append(section);
  batch.ids.push(id);
  pending.set(id, {
    batch,
    name: file.name,
    size: file.size,
    section,
    state,
    progress,
    report,
    text: lineStore(),
    failing: lineStore(),
    blocks: null,
  });
  storeReady.then(() =>
    worker.postMessage({
      kind: 'run',
      id,
      file,
      leader: counts.leader,
      gap: counts.gap,
      testOnly,
      store,
    }),
  );
}

// Two hexadecimal digits of `byte`, as the report shows types.
function hex(byte) {
  return byte.toString(16).padStart(2, '0');
}

// The table of the blocks `blocks`, the first block objects of the image `name`, which has
// `count` blocks in all.
function blockTable(name, blocks, count) {
  const shown = blocks.length < count ? `, the first ${blocks.length} of ${count}` : '';
  const table = element('table', {}, element('caption', {}, 'Blocks of ', nameOf(name), shown));
  const head = element('tr');
  for (const title of ['Block', 'Offset', 'Type', 'Length', 'Checksum']) {
    head.append(element('th', {scope: 'col'}, title));
  }
  table.append(head);
  for (const block of blocks) {
    const row = element('tr');
    row.append(
      element('td', {}, String(block.block)),
      element('td', {}, String(block.offset)),
      element('td', {}, hex(block.type)),
      element('td', {}, String(block.length)),
      element('td', {}, `${hex(block.checksum)} ${block.checksum_ok ? 'good' : 'bad'}`),
    );
    table.append(row);
  }
  return element(
    'div',
    {class: 'blocks', tabindex: '0', role: 'region', 'aria-label': `Blocks of ${name}`},
    table,
  );
}

// The blocks of `image`, closed: its table is made when first opened, so that a finished image
// keeps a few elements and not a row of them for each block (a batch of thousands keeps the page
// small).
function blocksShown(image, closing) {
  const {name, blocks} = image;
  const opener = element(
    'details',
    {class: 'blocks-of'},
    element('summary', {}, `Table of its ${counted(closing.blocks, 'block')}`),
  );
  opener.addEventListener('toggle', () => opener.append(blockTable(name, blocks, closing.blocks)), {
    once: true,
  });
  return opener;
}

// Why an image was not fixed or failed, by the closing object's reason, in the page's words.
const REASONS = {
  premature_end: 'the file ends in the middle of a block',
  no_block: 'no whole cassette block was found in it',
  name_block_inside_a_file: 'a name block comes after a block that is not an end block',
  not_end_block: 'its last block is not an end block',
  cannot_read: 'the file could not be read: was it changed or moved after it was chosen?',
  cannot_write: 'the new image could not be made: is the browser short of memory?',
  worker_stopped: 'the page stopped working on it: is the browser short of memory?',
};

// How an image came out, from its closing object: [state, a symbol, the page's words]. Never by
// colour alone: the symbol and the words say it too.
function stateOf(closing, testOnly) {
  const failing = closing.failing_checksums;
  const checksums = `${counted(failing, 'block')} ${failing === 1 ? 'has' : 'have'} a failing checksum: ${failing === 1 ? 'its' : 'their'} bytes may be damaged`;
  const why = REASONS[closing.reason];
  if (closing.outcome === 'fixed' || closing.outcome === 'unchanged') {
    const done = closing.outcome === 'fixed' ? 'Fixed' : 'Already fixed';
    if (failing > 0) {
      return ['warning', '⚠', `${done}, but ${checksums}.`];
    }
    const words =
      closing.outcome === 'fixed' ? 'the new image is ready' : 'nothing needed to change';
    return [closing.outcome, '✓', `${done}: ${words}.`];
  }
  if (closing.outcome === 'passed') {
    return ['passed', '✓', 'Good: every block is whole and its checksum is right.'];
  }
  if (testOnly && closing.reason === 'failing_checksums') {
    return ['warning', '⚠', `Every block is whole, but ${checksums}.`];
  }
  if (closing.outcome === 'left') {
    const because = why || (closing.blocks > 0 ? REASONS.premature_end : REASONS.no_block);
    return ['not-fixed', '✗', `Not fixed: ${because}, so no new image was made.`];
  }
  return ['failed', '✗', `Failed: ${why || 'the line below says why'}.`];
}

// Shows the state of `image` and counts it in its batch.
function showState(image, [state, symbol, words]) {
  image.section.setAttribute('data-state', state);
  image.state.replaceChildren(
    element('span', {class: 'symbol', 'aria-hidden': 'true'}, symbol),
    ` ${words}`,
  );
  image.batch.states.set(state, (image.batch.states.get(state) || 0) + 1);
  countBatch(image.batch);
}

// A link that downloads `blob` as `name`, with `words` shown; its URL is given back when the
// batch is cleared.
function download(image, blob, name, words, attributes = {}) {
  const url = URL.createObjectURL(blob);
  image.batch.urls.push(url);
  return element('a', {download: name, href: url, ...attributes}, ...[words].flat());
}

// The tool's closing line of an image, the last line of its report, read from the report (where
// the worker could not say it).
async function closingLine(store, blob) {
  const text = await blob.slice(store.lastLine).text();
  const line = text.endsWith('\n') ? text.slice(0, -1) : text;
  return line.slice(line.lastIndexOf('\n') + 1);
}

// Shows how `image` came out as soon as its pass is over (`message` {closing, line}, the line
// null where the worker could not say it): its state, the tool's closing line, a warning if it
// hardly holds cassette blocks, then its report's download, its report and its failing blocks.
async function showOutcome(image, message) {
  const {closing} = message;
  image.closing = closing;
  const reportBlob = new Blob(image.text.parts, {type: 'text/plain'});
  image.progress.hidden = true;
  showState(image, stateOf(closing, image.batch.testOnly));
  const line = element(
    'p',
    {class: 'closing'},
    message.line ?? (await closingLine(image.text, reportBlob)),
  );
  image.section.insertBefore(line, image.progress);
  image.section.setAttribute('data-failing', String(closing.failing_checksums));
  if (closing.skipped_bytes !== undefined && closing.skipped_bytes * 2 > image.size) {
    const warning = element(
      'p',
      {class: 'warning'},
      element('strong', {}, 'Warning:'),
      ' most of this file is not cassette blocks: is it a cassette image?',
    );
    image.section.insertBefore(warning, image.progress);
  }
  // A part the browser could not keep (past its bound on Blobs) would make a report that cannot
  // be read: found by a byte of each part read back.
  await Promise.all(image.text.parts.map((part) => part.slice(0, 1).arrayBuffer()));
  image.links = element(
    'p',
    {class: 'downloads'},
    download(image, reportBlob, `${image.name} report.txt`, 'Download the report as text', {
      'data-report': '',
    }),
  );
  image.section.insertBefore(image.links, image.report);
  await showLines(
    image.text,
    reportBlob,
    image.report,
    image.section,
    `the report on ${image.name}`,
  );
  image.report.hidden = false;
  await showFailing(image, closing);
}

// Ends `image` (by `id`) once its new image is kept (`message` {image}, the new image or null),
// its outcome shown: its download, its place in the .zip, its table of blocks, and its outcome.
function finishImage(image, id, message) {
  if (message.image !== null) {
    image.links.prepend(
      download(image, message.image, image.name, ['Download ', nameOf(image.name)]),
      ' ',
    );
    written.set(id, {name: image.name, blob: message.image});
  }
  if (image.blocks !== null) {
    image.section.append(blocksShown(image, image.closing));
  }
  image.section.setAttribute('data-outcome', image.closing.outcome);
  all.hidden = written.size < 2;
  ended(image);
}

// Counts `image` ended in its batch, once: its download given, or failed.
function ended(image) {
  if (!image.ended) {
    image.ended = true;
    image.batch.ended += 1;
  }
  countBatch(image.batch);
}

// Lists every block of `image` whose checksum fails, if any; where the report names more than the
// worker was told of, says so.
async function showFailing(image, closing) {
  if (closing.failing_checksums === 0) {
    return;
  }
  const listed = linesOf(image.failing);
  const holder = element(
    'div',
    {class: 'failing'},
    element('h4', {}, `Blocks whose checksum fails: ${grouped(closing.failing_checksums)}`),
  );
  const pre = element('pre', {tabindex: '0', 'aria-label': `Failing blocks of ${image.name}`});
  holder.append(pre);
  if (listed < closing.failing_checksums) {
    const more = closing.failing_checksums - listed;
    holder.append(
      element(
        'p',
        {},
        `${counted(more, 'more block')} past the first ones fail: the report names them.`,
      ),
    );
  }
  image.section.append(holder);
  const blob = new Blob(image.failing.parts, {type: 'text/plain'});
  await showLines(image.failing, blob, pre, holder, `the failing blocks of ${image.name}`);
}

// What the worker says of an image, by kind.
const TAKE = {
  progress(image, message) {
    image.progress.value = message.progress;
    image.state.textContent = 'Working on it…';
  },
  report(image, message) {
    takePiece(image.text, message);
  },
  failing(image, message) {
    takePiece(image.failing, message);
  },
  rows(image, message) {
    image.blocks = message.blocks;
  },
  closing(image, message) {
    image.shown = showOutcome(image, message);
    image.shown.catch(() => {}); // its error is taken once the image is done
  },
  done(image, message) {
    pending.delete(message.id);
    const done = image.shown.then(() => finishImage(image, message.id, message));
    if (message.lost === null) {
      done.catch(failShowing(image, message.id));
      return;
    }
    done
      .then(() => failShowing(image, message.id, 'keep')(message.lost))
      .catch(failShowing(image, message.id));
  },
};

// What to do when the results of `image` (by `id`) cannot be shown, or its new image cannot be kept
// (`doing` 'keep'), the browser short of room, say: it fails, no download, out of the .zip, and
// its batch counts it as failed in place of the state it was shown in.
function failShowing(image, id, doing = 'show') {
  return (error) => {
    if (image.section.dataset.outcome === 'failed') {
      return; // failed already, by an error before this one
    }
    written.delete(id);
    for (const link of image.section.querySelectorAll('a[download]:not([data-report])')) {
      link.remove();
    }
    const shown = image.section.getAttribute('data-state');
    if (shown !== null) {
      image.batch.states.set(shown, image.batch.states.get(shown) - 1);
    }
    showState(image, [
      'failed',
      '✗',
      'Failed: the browser could not keep what was made of it: is it short of memory?',
    ]);
    image.report.hidden = false;
    image.report.textContent += `\nThe page could not ${doing} this image's results: ${error}\n`;
    image.section.setAttribute('data-outcome', 'failed');
    all.hidden = written.size < 2;
    ended(image);
  };
}

worker.onmessage = (event) => {
  const message = event.data;
  const image = pending.get(message.id);
  if (image === undefined) {
    // ended already, by an error the worker did not catch
    return;
  }
  TAKE[message.kind](image, message);
};

// An error the worker did not catch (its module out of memory, say) ends the image it was on as
// failed, so that no image is left waiting or taken for done.
worker.onerror = (event) => {
  event.preventDefault();
  // The image in its pass: the first whose outcome is not shown yet (those before it are being
  // kept, which ends with a message of its own).
  const [id, image] = [...pending.entries()].find(([, one]) => one.shown === undefined) || [];
  if (!image) {
    return;
  }
  pending.delete(id);
  const stopped = `the page's worker stopped: ${event.message}`;
  // What the report had so far stays; the error goes on a line of its own.
  if (image.text.lineAt !== image.text.size) {
    addLine(image.text, '');
  }
  addLine(image.text, `Error: ${stopped}`);
  showOutcome(image, {
    closing: {outcome: 'failed', blocks: 0, failing_checksums: 0, reason: 'worker_stopped'},
    line: null,
  })
    .then(() => finishImage(image, id, {image: null}))
    .catch(failShowing(image, id));
};

// The controls of a text's direction as ranges of a character class: DIRECTION_CONTROLS, the
// tool's own table of them as [first, last] code points, is put before this script when the page
// is assembled, so that the page replaces what the tool's report shows as bytes.
const DIRECTION_RANGES = DIRECTION_CONTROLS.map(
  ([first, last]) => `\\u{${first.toString(16)}}-\\u{${last.toString(16)}}`,
).join('');
// Characters a member's name may not hold: path separators (and the wide ones some extractors
// take for one), what Windows refuses in a name (a drive's or stream's colon among them), C0, DEL
// and C1 controls, and the controls of the text's direction, which could make it read as another.
const UNSAFE_IN_NAMES = new RegExp(
  String.raw`[/\\:*?"<>|\u0000-\u001f\u007f-\u009f\u2044\u2215\uff0f\uff3c${DIRECTION_RANGES}]`,
  'gu',
);
// The most UTF-8 bytes most file systems take in one name.
const LONGEST_NAME = 255;

// The file name `name` as a member of the .zip: composed (NFC), each unsafe character replaced by
// '_', and '_' added to an empty name, '.' and '..', so that no extractor reads it as a path.
function memberName(name) {
  const safe = name.normalize('NFC').replace(UNSAFE_IN_NAMES, '_');
  return safe === '' || safe === '.' || safe === '..' ? `${safe}_` : safe;
}

// `stem`, `suffix` and `extension` joined, the stem cut (never inside a character) so that the
// whole is at most LONGEST_NAME bytes of UTF-8.
function nameWithin(stem, suffix, extension) {
  const characters = Array.from(stem);
  const bytes = (text) => new TextEncoder().encode(text).length;
  while (characters.length > 1 && bytes(characters.join('') + suffix + extension) > LONGEST_NAME) {
    characters.pop();
  }
  return characters.join('') + suffix + extension;
}

// The names of `names` in the .zip, each its own: a name met before (in any case of its letters,
// as some file systems do not tell them apart) takes " (2)", " (3)"... before its extension, the
// whole kept within LONGEST_NAME bytes.
function zipNames(names) {
  const taken = new Set();
  return names.map((name) => {
    const member = memberName(name);
    const dot = member.lastIndexOf('.');
    const [stem, extension] = dot > 0 ? [member.slice(0, dot), member.slice(dot)] : [member, ''];
    let unique = nameWithin(stem, '', extension);
    for (let n = 2; taken.has(unique.toLowerCase()); ++n) {
      unique = nameWithin(stem, ` (${n})`, extension);
    }
    taken.add(unique.toLowerCase());
    return unique;
  });
}

// Where a .zip is written as it is made, a file of this page's folder where it has one (no memory
// for a .zip of any size), else Blob parts of about ZIP_PART bytes: put(chunk) in order, a promise
// once written; end(), a promise of the whole as a File or Blob; abort() drops a .zip that failed.
async function zipSink() {
  if (store !== null) {
    try {
      const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(store);
      const handle = await folder.getFileHandle(ZIP_FILE, {create: true});
      const writable = await handle.createWritable();
      let writing = Promise.resolve();
      return {
        put(chunk) {
          writing = writing.then(() => writable.write(chunk));
          return writing;
        },
        async end() {
          await writing;
          await writable.close();
          return handle.getFile();
        },
        abort: () => writable.abort().catch(() => {}),
      };
    } catch (_error) {
      // no file: Blob parts
    }
  }
  const parts = [];
  let chunks = [];
  let gathered = 0; // the bytes in chunks
  const part = () => {
    parts.push(new Blob(chunks));
    [chunks, gathered] = [[], 0];
  };
  return {
    put(chunk) {
      chunks.push(chunk);
      gathered += chunk.length;
      if (gathered >= ZIP_PART) {
        part();
      }
      return Promise.resolve();
    },
    async end() {
      part();
      return new Blob(parts, {type: 'application/zip'});
    },
    abort: async () => {},
  };
}

// Makes one .zip of every image written and not cleared, streamed to where zipSink writes it as
// fflate makes it, downloads it, and says which images have another name in it.
async function zipAll() {
  makeZip.disabled = true;
  // In the order the images were chosen: they may be kept in another.
  const images = [...written.entries()]
    .sort(([one], [other]) => one - other)
    .map(([, image]) => image);
  const names = zipNames(images.map((image) => image.name));
  if (zipUrl !== null) {
    URL.revokeObjectURL(zipUrl); // its file is written again
    zipUrl = null;
  }
  const sink = await zipSink();
  let writing = Promise.resolve(); // the last chunk's
  const made = new Promise((resolve, reject) => {
    const zip = new fflate.Zip((error, chunk, last) => {
      if (error) {
        reject(error);
        return;
      }
      writing = sink.put(chunk);
      if (last) {
        resolve();
      }
    });
    (async () => {
      for (const [index, {blob}] of images.entries()) {
        const member = new fflate.ZipPassThrough(names[index]);
        zip.add(member);
        const SLICE = 1 << 20;
        for (let at = 0; at < blob.size || at === 0; at += SLICE) {
          const slice = new Uint8Array(await blob.slice(at, at + SLICE).arrayBuffer());
          member.push(slice, at + SLICE >= blob.size);
          await writing; // no more is read than is written
        }
      }
      zip.end();
    })().catch(reject);
  });
  try {
    await made;
  } catch (error) {
    await sink.abort(); // nothing of it kept
    throw error;
  }
  zipUrl = URL.createObjectURL(await sink.end());
  const link = element('a', {href: zipUrl, download: 'casleader-images.zip', hidden: ''});
  document.body.append(link);
  link.click();
  link.remove();
  zipNote.replaceChildren(`The .zip holds ${counted(images.length, 'image')}.`);
  if (images.some((image, index) => names[index] !== image.name)) {
    zipNote.append(
      ' Some have another name in it, so that none takes the place of another or is read as a folder:',
    );
    const list = element('ul');
    images.forEach((image, index) => {
      if (names[index] !== image.name) {
        list.append(element('li', {}, nameOf(image.name), ' is in it as ', nameOf(names[index])));
      }
    });
    zipNote.append(list);
  }
  makeZip.disabled = false;
}

form.images.addEventListener('change', () => {
  start([...form.images.files]);
  form.images.value = '';
});
// Runs the images held, once the counts are right.
function startHeld() {
  if (readCounts() && held.length > 0) {
    const files = held;
    held = [];
    form.waiting.textContent = '';
    start(files);
  }
}
// The fields are read as they are typed in; the images held wait until a field is left or Enter
// pressed, so that a number half typed ("1" of "100") is never used.
for (const field of [form.leader, form.gap]) {
  field.addEventListener('input', readCounts);
  field.addEventListener('change', startHeld);
}
makeZip.addEventListener('click', () => {
  zipAll().catch((error) => {
    zipNote.textContent = `The .zip could not be made: ${error}`;
    makeZip.disabled = false;
  });
});
// Images dropped anywhere on the page are taken, not opened by the browser in its place.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  form.drop.classList.add('over');
});
document.addEventListener('dragleave', () => form.drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  form.drop.classList.remove('over');
  start([...event.dataTransfer.files]);
});
document.getElementById('job').addEventListener('submit', (event) => {
  event.preventDefault();
  startHeld();
});
// Served over http(s), the page can be installed, and its service worker keeps it for use without
// a network (where the browser allows one: else nothing to say). Opened from disk, it has all it
// needs and asks for no other file.
if (location.protocol === 'https:' || location.protocol === 'http:') {
  document.head.append(element('link', {rel: 'manifest', href: 'manifest.webmanifest'}));
  navigator.serviceWorker?.register('service-worker.js').catch(() => {});
}
