// The page: takes the images chosen or dropped, hands them to the worker one by one, and shows
// each image's report, progress and download; several fixed images can be taken as one .zip.
'use strict';

// The largest leader size or block gap, as the command line bounds them.
const LARGEST_COUNT = 32767;

const form = {
  images: document.getElementById('images'),
  drop: document.getElementById('drop'),
  leader: document.getElementById('leader'),
  gap: document.getElementById('gap'),
  testOnly: document.getElementById('test-only'),
  error: document.getElementById('fields-error'),
};
const results = document.getElementById('results');
const all = document.getElementById('all');
const makeZip = document.getElementById('make-zip');
const zipLink = document.getElementById('zip');

const worker = new Worker(
  URL.createObjectURL(
    new Blob([document.getElementById('worker-code').textContent], {type: 'text/javascript'}),
  ),
);
// The images sent to the worker and not yet done, by id; the images written, by name (an image
// chosen again under the same name replaces the one before in the .zip).
const pending = new Map();
const written = new Map();
let nextId = 0;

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

// The leader size and block gap of the fields, or null after saying in the tool's words why
// the first refused value is refused.
function readCounts() {
  const fields = [
    [form.leader, 'Bad leader size', '--leader'],
    [form.gap, 'Bad block gap', '--gap'],
  ];
  const counts = [];
  let refusal = '';
  for (const [field, words, option] of fields) {
    const count = readCount(field.value);
    field.setAttribute('aria-invalid', count === null ? 'true' : 'false');
    if (count === null && !refusal) {
      refusal = `Error: ${words} "${field.value}": ${option} takes a count from 0 to ${LARGEST_COUNT}`;
    }
    counts.push(count);
  }
  form.error.textContent = refusal;
  return refusal ? null : {leader: counts[0], gap: counts[1]};
}

// A new element `tag` with the attributes of `attributes` and the text `text`.
function element(tag, attributes = {}, text = '') {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    made.setAttribute(name, value);
  }
  made.textContent = text;
  return made;
}

// Starts the fix (or the test) of each of `files` with the fields' counts; nothing when a count
// is refused.
function start(files) {
  const counts = readCounts();
  if (!counts || files.length === 0) {
    return;
  }
  const testOnly = form.testOnly.checked;
  for (const file of files) {
    const id = nextId++;
    const section = element('section', {'data-image': file.name});
    const heading = element('h2', {}, file.name);
    const progress = element('progress', {
      max: '1',
      value: '0',
      'aria-label': `Progress of ${file.name}`,
    });
    // The report takes its text while the pass runs and is shown once the image is done: shown
    // as it grew, it would be laid out again at every frame.
    const report = element('pre', {
      class: 'report',
      tabindex: '0',
      'aria-label': `Report on ${file.name}`,
      hidden: '',
    });
    section.append(heading, progress, report);
    results.append(section);
    pending.set(id, {
      file,
      section,
      progress,
      report,
      decoder: new TextDecoder(),
      table: null,
      rows: 0,
    });
    worker.postMessage({id, file, leader: counts.leader, gap: counts.gap, testOnly});
  }
}

// Two hexadecimal digits of `byte`, as the report shows types.
function hex(byte) {
  return byte.toString(16).padStart(2, '0');
}

// The table of an image's blocks, from its first block objects, made while the pass goes on; its
// caption waits for the count of blocks (captionTable).
function blockTable(name, blocks) {
  const table = element('table');
  table.append(element('caption'));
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
  const holder = element('div', {
    class: 'blocks',
    tabindex: '0',
    role: 'region',
    'aria-label': `Blocks of ${name}`,
  });
  holder.append(table);
  return holder;
}

// Gives the table of `image` its caption, from its closing object.
function captionTable(image, closing) {
  const name = image.file.name;
  const shown = image.rows < closing.blocks ? `, the first ${image.rows} of ${closing.blocks}` : '';
  image.table.querySelector('caption').textContent = `Blocks of ${name}${shown}`;
}

// Shows what the worker said of an image: its progress, or its outcome, report and download.
worker.onmessage = (event) => {
  const message = event.data;
  const image = pending.get(message.id);
  if (image === undefined) {
    // ended already, by an error the worker did not catch
    return;
  }
  if (message.progress !== undefined) {
    image.progress.value = message.progress;
    return;
  }
  if (message.report !== undefined) {
    image.report.append(
      image.decoder.decode(new Uint8Array(message.report, 0, message.size), {stream: true}),
    );
    return;
  }
  if (message.blocks !== undefined) {
    image.table = blockTable(image.file.name, message.blocks);
    image.rows = message.blocks.length;
    return;
  }
  pending.delete(message.id);
  image.progress.value = 1;
  image.report.append(image.decoder.decode());
  image.report.hidden = false;
  if (message.image !== null) {
    const link = element(
      'a',
      {download: image.file.name, href: URL.createObjectURL(message.image)},
      `Download ${image.file.name}`,
    );
    const paragraph = element('p');
    paragraph.append(link);
    image.section.append(paragraph);
    written.delete(image.file.name);
    written.set(image.file.name, message.image);
  }
  if (image.table !== null) {
    captionTable(image, message.closing);
    image.section.append(image.table);
  }
  image.section.setAttribute('data-outcome', message.outcome);
  all.hidden = written.size < 2;
};

// An error the worker did not catch (its module out of memory, say) ends the image it was on,
// the first not yet done, as failed, so that no image is left waiting or taken for done.
worker.onerror = (event) => {
  event.preventDefault();
  const [id, image] = pending.entries().next().value || [];
  if (image) {
    pending.delete(id);
    // What the report had so far stays; the error goes on a line of its own.
    const text = image.report.textContent + image.decoder.decode();
    const cut = text !== '' && !text.endsWith('\n') ? '\n' : '';
    image.report.textContent = `${text}${cut}Error: the page's worker stopped: ${event.message}\n`;
    image.report.hidden = false;
    image.section.setAttribute('data-outcome', 'failed');
  }
};

// Makes one .zip of every image written so far and offers it as the link #zip.
async function zipAll() {
  makeZip.disabled = true;
  const chunks = [];
  const done = new Promise((resolve, reject) => {
    const zip = new fflate.Zip((error, chunk, last) => {
      if (error) {
        reject(error);
        return;
      }
      chunks.push(chunk);
      if (last) {
        resolve();
      }
    });
    (async () => {
      for (const [name, blob] of written) {
        const member = new fflate.ZipPassThrough(name);
        zip.add(member);
        const SLICE = 1 << 20;
        for (let at = 0; at < blob.size || at === 0; at += SLICE) {
          const slice = new Uint8Array(await blob.slice(at, at + SLICE).arrayBuffer());
          member.push(slice, at + SLICE >= blob.size);
        }
      }
      zip.end();
    })().catch(reject);
  });
  await done;
  if (zipLink.href) {
    URL.revokeObjectURL(zipLink.href);
  }
  zipLink.href = URL.createObjectURL(new Blob(chunks, {type: 'application/zip'}));
  zipLink.download = 'casleader-images.zip';
  zipLink.hidden = false;
  makeZip.disabled = false;
  zipLink.focus();
}

form.images.addEventListener('change', () => {
  start([...form.images.files]);
  form.images.value = '';
});
for (const field of [form.leader, form.gap]) {
  field.addEventListener('input', readCounts);
}
makeZip.addEventListener('click', () => {
  zipAll().catch((error) => {
    form.error.textContent = `Error: the .zip could not be made: ${error}`;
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
document.getElementById('job').addEventListener('submit', (event) => event.preventDefault());
// Served over http(s), the page can be installed, and its service worker keeps it for use without
// a network (where the browser allows one: else nothing to say). Opened from disk, it has all it
// needs and asks for no other file.
if (location.protocol === 'https:' || location.protocol === 'http:') {
  document.head.append(element('link', {rel: 'manifest', href: 'manifest.webmanifest'}));
  navigator.serviceWorker?.register('service-worker.js').catch(() => {});
}
