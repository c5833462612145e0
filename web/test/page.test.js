// The page in headless Chromium, compared with the native tool: the images it writes, the lines
// of its reports and its outcomes, opened from disk and served, and what it asks of the network.
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {
  ROOT,
  SITE,
  TOOL,
  launch,
  serveSite,
  fileUrl,
  editedPageUrl,
  editedSite,
  plainWorkerUrl,
  openPage,
  fillField,
  runImages,
  openTables,
  results,
  clickDownload,
  unpackZip,
  runTool,
  scratch,
  writeImages,
  toolInPlace,
} = require('./browser.js');
const {block, nameFields, images, longTape} = require('./images.js');

let browser;
let server;

before(async () => {
  assert.ok(fs.existsSync(TOOL), `${TOOL} is built by .ci/web`);
  browser = await launch();
  server = await serveSite();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The URL of a copy of the page with `edits` made in it (editedSite): opened from disk, or
// `served` from a site of its own, closed when the test `t` ends.
async function editedUrl(t, edits, served) {
  const folder = editedSite(edits);
  if (!served) {
    return `file://${path.join(folder, 'index.html')}`;
  }
  const site = await serveSite(folder);
  t.after(() => site.close());
  return site.url;
}

// Every request `page` made went to `url` itself or, served, to the other files of its site,
// which the browser asks for when it likes (blob: and data: URLs are the page's own).
function assertOwnRequestsOnly(page, url) {
  const asked = new Set(page.requests.filter((request) => !/^(blob|data):/.test(request)));
  const own = url.startsWith('file:')
    ? [url]
    : fs.readdirSync(SITE).map((name) => new URL(name, url).href);
  assert.ok(asked.has(url), `the page asked for ${url}`);
  assert.deepEqual(
    [...asked].filter((request) => !own.includes(request)),
    [],
  );
}

// The outcome the tool's words and status give to a fix in place.
function inPlaceOutcome(run) {
  if (/left as it was\n$/.test(run.text)) return 'left';
  if (run.status !== 0) return 'failed';
  return /\nUnchanged [^\n]*\n$/.test(`\n${run.text}`) ? 'unchanged' : 'fixed';
}

test("the example image, opened from disk: the tool's image, report and outcome", async () => {
  const demo = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
  const folder = scratch();
  execFileSync(TOOL, ['-q', path.join(ROOT, 'examples/demo.cas'), path.join(folder, 'out.cas')]);
  const tool = toolInPlace('demo.cas', demo, []);
  assert.deepEqual(tool.image, fs.readFileSync(path.join(folder, 'out.cas')));

  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), {'demo.cas': demo}));
  const [shown] = await results(page);
  assert.equal(shown.image, 'demo.cas');
  assert.equal(shown.outcome, 'fixed');
  assert.equal(shown.download, 'demo.cas');
  assert.equal(shown.report, tool.text);
  assert.ok(shown.bytes.equals(tool.image), "the page writes the tool's image byte for byte");
  assertOwnRequestsOnly(page, fileUrl());
  await page.close();
});

test("generated images, served, leader and gap set: the tool's images, reports and outcomes", async () => {
  // Names as a terminal shows them: UTF-8 whole, a backslash doubled, a control as \xHH.
  const names = ['back\\slash.cas', 'tab\tin name.cas', 'späce ünd.cas', 'no dot at all'];
  const generated = images(25, 300);
  const named = {};
  generated.forEach((bytes, i) => {
    named[i < names.length ? names[i] : `image-${String(i).padStart(3, '0')}.cas`] = bytes;
  });
  const args = ['--leader', '100', '--gap', '3'];
  const expected = {};
  for (const [name, bytes] of Object.entries(named)) {
    expected[name] = toolInPlace(name.includes('.') ? name : `${name}.CAS`, bytes, args);
  }
  // Images the tool has fixed already, which it leaves unchanged.
  for (const name of ['image-010.cas', 'image-011.cas', 'image-012.cas']) {
    const again = `again-${name}`;
    named[again] = expected[name].image;
    expected[again] = toolInPlace(again, named[again], args);
  }
  const page = await openPage(browser, server.url);
  await runImages(page, writeImages(scratch(), named), {leader: '100', gap: '3'});
  const shown = await results(page);
  assert.equal(shown.length, Object.keys(named).length);
  const outcomes = new Set();
  for (const one of shown) {
    const tool = expected[one.image];
    const outcome = inPlaceOutcome(tool);
    outcomes.add(outcome);
    // A name with no dot is ".CAS" to the tool: the page keeps the name it was given.
    const text = one.image.includes('.')
      ? tool.text
      : tool.text.replaceAll(`${one.image}.CAS`, one.image);
    assert.equal(one.report, text, one.image);
    assert.equal(one.outcome, outcome, one.image);
    if (outcome === 'fixed' || outcome === 'unchanged') {
      assert.ok(one.bytes.equals(tool.image), `${one.image}: the tool's image`);
      assert.equal(one.download, one.image);
    } else {
      assert.equal(one.bytes, null, `${one.image}: no download`);
    }
  }
  assert.deepEqual([...outcomes].sort(), ['fixed', 'left', 'unchanged']);
  assertOwnRequestsOnly(page, server.url);
  await page.close();
});

test("test only: the tool's -t report and verdict, no download", async () => {
  const named = {};
  images(7, 80).forEach((bytes, i) => {
    named[`test-${String(i).padStart(2, '0')}.cas`] = bytes;
  });
  const whole = Buffer.concat([
    block(0, nameFields([0x41, 0x42], 2, 0x7010, 0x7000)),
    block(1, [1, 2, 3]),
    block(0xff, []),
  ]);
  named['whole.cas'] = whole;
  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), named), {testOnly: true});
  const verdicts = new Set();
  for (const one of await results(page)) {
    const folder = scratch();
    fs.writeFileSync(path.join(folder, one.image), named[one.image]);
    const tool = runTool(folder, ['-t', one.image]);
    assert.equal(one.report, tool.text, one.image);
    assert.equal(one.outcome, tool.status === 0 ? 'passed' : 'failed', one.image);
    assert.equal(one.bytes, null);
    verdicts.add(one.outcome);
    // The table shows the tool's block objects, with the type and checksum in hexadecimal.
    const hex = (byte) => byte.toString(16).padStart(2, '0');
    const blocks = runTool(folder, ['--json', '-t', one.image]).filter(
      (object) => 'block' in object,
    );
    assert.deepEqual(
      one.rows,
      blocks.map((object) => [
        String(object.block),
        String(object.offset),
        hex(object.type),
        String(object.length),
        `${hex(object.checksum)} ${object.checksum_ok ? 'good' : 'bad'}`,
      ]),
      one.image,
    );
  }
  assert.deepEqual([...verdicts].sort(), ['failed', 'passed']);
  await page.close();
});

test('the leader and gap fields refuse what --leader and --gap refuse, saying what to type', async () => {
  const page = await openPage(browser, fileUrl());
  const demo = writeImages(scratch(), {
    'demo.cas': fs.readFileSync(path.join(ROOT, 'examples/demo.cas')),
  });
  const cases = [
    // leader, gap, the error line (none: the image is fixed)
    ['', '8', 'Leader size: type a whole number from 0 to 32767.'],
    ['32768', '8', 'Leader size: type a whole number from 0 to 32767, not "32768".'],
    ['-1', '8', 'Leader size: type a whole number from 0 to 32767, not "-1".'],
    ['512', ' 8', 'Block gap: type a whole number from 0 to 32767, not " 8".'],
    ['512', '1e3', 'Block gap: type a whole number from 0 to 32767, not "1e3".'],
    ['x', '99999', 'Leader size: type a whole number from 0 to 32767, not "x".'],
    ['0', '32767', ''],
    ['00000000000000000007', '0', ''],
  ];
  let sections = 0;
  for (const [leader, gap, error] of cases) {
    await fillField(page, '#leader', leader);
    await fillField(page, '#gap', gap);
    if (error) {
      await (await page.$('input#images')).uploadFile(...demo);
      await page.waitForFunction(() => document.querySelector('#fields-error').textContent !== '');
      assert.equal(await page.$eval('#fields-error', (line) => line.textContent), error);
      assert.equal(await page.$$eval('section', (all) => all.length), sections);
      continue;
    }
    await runImages(page, demo, {leader, gap});
    sections += 1;
    assert.equal(await page.$eval('#fields-error', (line) => line.textContent), '');
    const [shown] = await results(page); // the newest batch comes first
    const tool = toolInPlace('demo.cas', fs.readFileSync(demo[0]), [
      '--leader',
      leader,
      '--gap',
      gap,
    ]);
    assert.equal(shown.report, tool.text);
    assert.ok(shown.bytes.equals(tool.image));
  }
  await page.close();
});

test('several images: each its own download, and all of them in one .zip', async () => {
  const named = {};
  images(99, 6).forEach((bytes, i) => {
    named[`zip-${i}.cas`] = bytes;
  });
  named['demo.cas'] = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
  const page = await openPage(browser, server.url);
  await runImages(page, writeImages(scratch(), named));
  // The .zip as one click on #make-zip downloads it, unpacked by unzip: {name: bytes}.
  const zipped = async () =>
    unpackZip(await clickDownload(page, '#make-zip', 'casleader-images.zip'));
  const written = (await results(page)).filter((one) => one.bytes !== null);
  assert.ok(written.length >= 2);
  assert.deepEqual(
    await zipped(),
    Object.fromEntries(written.map((one) => [one.image, one.bytes])),
  );
  // An image chosen again under a name already written goes in beside it, under a name of its own.
  await runImages(page, writeImages(scratch(), {'demo.cas': named['zip-0.cas']}));
  const [again] = await results(page); // the newest batch comes first
  assert.notEqual(again.bytes, null);
  const expected = Object.fromEntries(written.map((one) => [one.image, one.bytes]));
  expected['demo (2).cas'] = again.bytes;
  assert.deepEqual(await zipped(), expected);
  assertOwnRequestsOnly(page, server.url);
  await page.close();
});

test("the worker stopped in images: each fails with its report so far; the next is the tool's", async () => {
  // A copy of the page whose worker throws, as a module out of memory would, in an image named
  // dies-at-N once the pass has read N MiB of it (all of it, if it is smaller).
  const url = editedPageUrl([
    [
      /^ {4}image\(bytes\) \{$/m,
      '    image(bytes) {\n' +
        '      const dies = /^dies-at-(\\d+)/.exec(file.name);\n' +
        "      if (dies && reading.position() >= Math.min(Number(dies[1]) << 20, file.size)) throw new Error('died');",
    ],
  ]);
  // 40 MiB in, the writer holds parts of the new image; 1 MiB in, the page has no piece of the
  // report yet; then more errors than the module, if it were kept, would bear.
  const demo = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
  const named = {
    'dies-at-40.cas': longTape('DIES', 200000),
    'dies-at-1.cas': longTape('DIES', 16000),
  };
  for (let k = 0; k < 80; ++k) {
    named[`dies-at-0-${k}.cas`] = demo;
  }
  named['next.cas'] = demo;
  const page = await openPage(browser, url);
  await runImages(page, writeImages(scratch(), named));
  const shown = await results(page);
  const next = shown.pop();
  for (const died of shown) {
    assert.equal(died.outcome, 'failed', died.image);
    assert.equal(died.bytes, null, died.image);
    assert.match(died.report, /(^|\n)Error: the page's worker stopped: [^\n]*died\n$/, died.image);
  }
  // Their reports as far as they came, the error on a line of its own.
  for (const died of shown.slice(0, 2)) {
    assert.match(
      died.report,
      /^Fixing dies-at-\d+\.cas in place [\s\S]*\nBlock [\s\S]*\nError: [^\n]*\n$/,
    );
  }
  const tool = toolInPlace('next.cas', demo, []);
  assert.equal(next.outcome, 'fixed');
  assert.equal(next.report, tool.text);
  assert.ok(next.bytes.equals(tool.image), 'the next image holds its own bytes alone');
  await page.close();
});

// A worker of the page's worker's own that stops in an image: that image fails with no download,
// and the worker goes on without it, the next image the tool's. The reader stops in the pass,
// whose report ends with the error it meets; the writer holds the new image, whose report is the
// tool's whole, the page saying below it why the image failed.
const STOPPING = [
  [
    'the writer',
    [
      [/^function writer\(\) \{$/m, 'function writer() {\n  let taken = 0;'],
      [
        /^ {4}const inFile = await files\.take\(part, size, id\);$/m,
        "    if (++taken === 2) throw new Error('stopped');\n    const inFile = await files.take(part, size, id);",
      ],
    ],
    (report, shown, tool) => {
      assert.equal(report, tool);
      assert.match(shown, /\nThe page could not keep this image's results: [^\n]*stopped\n$/);
    },
  ],
  [
    'the reader',
    [
      [/^function reader\(\) \{$/m, 'function reader() {\n  let asks = 0;'],
      [
        /^ {4}const \{ask, file, at, size\} = event\.data;$/m,
        "    const {ask, file, at, size} = event.data;\n    if (++asks === 3) throw new Error('stopped');",
      ],
    ],
    (report) => assert.match(report, /^Fixing stops\.cas in place [\s\S]*\nError: [^\n]*\n$/),
  ],
];
for (const [who, edits, ends] of STOPPING) {
  for (const served of [false, true]) {
    const where = served ? 'served' : 'from disk';
    test(`${who} stopped in an image, ${where}: it fails, no download, and the next image is the tool's`, async (t) => {
      const demo = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
      const tape = longTape('STOPS', 200000);
      const page = await openPage(browser, await editedUrl(t, edits, served));
      await runImages(page, writeImages(scratch(), {'stops.cas': tape, 'next.cas': demo}));
      const [stopped, next] = await results(page);
      assert.equal(stopped.outcome, 'failed');
      assert.equal(stopped.bytes, null);
      ends(
        stopped.report,
        await page.$eval('section[data-image="stops.cas"] pre.report', (pre) => pre.textContent),
        toolInPlace('stops.cas', tape, []).text,
      );
      const tool = toolInPlace('next.cas', demo, []);
      assert.equal(next.outcome, 'fixed');
      assert.equal(next.report, tool.text);
      assert.ok(next.bytes.equals(tool.image));
      await page.close();
    });
  }
}

// Large images: from disk, kept in Blobs; served, kept in a file of the page's own, past what the
// browser keeps in Blobs (about 500 MiB in all, here).
for (const [mebibytes, served] of [
  [256, false],
  [600, true],
]) {
  const where = served ? 'served' : 'from disk';
  test(`a ${mebibytes} MiB image ${where}: the tool's image, by its hash`, async () => {
    const folder = scratch();
    const input = path.join(folder, 'big.cas');
    const data = Array.from({length: 255}, (_, i) => (i * 7) & 0xff);
    const one = Buffer.concat([Buffer.alloc(3, 0x55), block(1, data)]);
    const perFile = Math.floor((mebibytes << 20) / one.length);
    const descriptor = fs.openSync(input, 'w');
    fs.writeSync(descriptor, block(0, nameFields([0x42, 0x49, 0x47], 2, 0, 0)));
    const run = Buffer.concat(Array.from({length: 4096}, () => one));
    for (let done = 0; done < perFile; done += 4096) {
      fs.writeSync(descriptor, run);
    }
    fs.writeSync(descriptor, block(0xff, []));
    fs.closeSync(descriptor);
    execFileSync(TOOL, ['-q', input, path.join(folder, 'fixed.cas')]);
    const hash = crypto
      .createHash('sha256')
      .update(fs.readFileSync(path.join(folder, 'fixed.cas')))
      .digest('hex');
    const page = await openPage(browser, served ? server.url : fileUrl());
    await runImages(page, [input]);
    await openTables(page);
    const shown = await page.$eval('section[data-image]', async (section) => {
      const link = section.querySelector('a[download]');
      const bytes = await (await fetch(link.href)).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return {
        outcome: section.dataset.outcome,
        size: bytes.byteLength,
        hash: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join(''),
        caption: section.querySelector('caption').textContent,
        rows: section.querySelectorAll('tr').length - 1,
        last: `${section.querySelector('.closing').textContent}\n`,
      };
    });
    assert.equal(shown.outcome, 'fixed');
    assert.equal(shown.size, fs.statSync(path.join(folder, 'fixed.cas')).size);
    assert.equal(shown.hash, hash);
    assert.match(shown.last, /^Fixed big\.cas: \d+ blocks, 0 failing checksums\n$/);
    const blocks = Number(/: (\d+) blocks/.exec(shown.last)[1]);
    assert.equal(shown.caption, `Blocks of big.cas, the first 1000 of ${blocks}`);
    assert.equal(shown.rows, 1000);
    await page.close();
  });
}

test('every control labelled, reached by the keyboard, and a narrow window needs no sideways scroll', async () => {
  const page = await openPage(browser, fileUrl());
  await page.setViewport({width: 320, height: 640});
  await runImages(
    page,
    writeImages(scratch(), {
      'demo.cas': fs.readFileSync(path.join(ROOT, 'examples/demo.cas')),
      'a rather long name for a narrow window, with no break in it at all.cas': fs.readFileSync(
        path.join(ROOT, 'examples/demo.cas'),
      ),
    }),
  );
  const unlabelled = await page.$$eval('input, button, progress, pre.report', (controls) =>
    controls
      .filter(
        (control) =>
          !(
            control.labels?.length ||
            control.getAttribute('aria-label') ||
            control.textContent.trim()
          ),
      )
      .map((control) => control.outerHTML),
  );
  assert.deepEqual(unlabelled, []);
  assert.ok(
    await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    'the page is no wider than the window',
  );
  // Tab from the top reaches the file chooser, both counts, the checkbox and each download.
  const reached = new Set();
  await page.focus('body');
  for (let press = 0; press < 30; ++press) {
    await page.keyboard.press('Tab');
    reached.add(
      await page.evaluate(() => {
        const at = document.activeElement;
        return (
          at.id ||
          (at.hasAttribute('download') ? `download ${at.getAttribute('download')}` : at.tagName)
        );
      }),
    );
  }
  for (const wanted of ['images', 'leader', 'gap', 'test-only', 'make-zip', 'download demo.cas']) {
    assert.ok(reached.has(wanted), `Tab reaches ${wanted}: ${[...reached].join(', ')}`);
  }
  await page.close();
});

// The worker's ways of reading a File and making the new image, each tested: reading ahead with
// workers of its own (as in Chromium); one slice at a time, the Blobs made by a writer (no JSPI,
// as in other browsers); one slice at a time, the Blobs made by the worker itself (no nesting).
const READS = [
  ['reading ahead', fileUrl],
  [
    'one slice at a time',
    () => editedPageUrl([[/^const SUSPENDS =[^;]*;$/m, 'const SUSPENDS = false;']]),
  ],
  ['one slice at a time, no worker of its own', plainWorkerUrl],
];

for (const [reads, pageUrl] of READS) {
  test(`${reads}: an image that changes on disk once chosen fails, in the tool's words, no download`, async () => {
    // The second image is held back from the worker until it has been changed behind the page's
    // back: the page posts each image's File to its worker, and the post of this one waits for
    // the test to say go.
    const folder = scratch();
    const demo = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
    const [first, changed] = writeImages(folder, {'first.cas': demo, 'changed.cas': demo});
    const page = await openPage(browser, pageUrl());
    await page.evaluate(() => {
      const post = Worker.prototype.postMessage;
      const held = new Promise((resolve) => {
        window.go = resolve;
      });
      Worker.prototype.postMessage = function (message, ...rest) {
        const files = Object.values(Object(message)).filter((value) => value instanceof File);
        if (files.some((file) => file.name === 'changed.cas')) {
          held.then(() => post.call(this, message, ...rest));
          return;
        }
        post.call(this, message, ...rest);
      };
    });
    const done = runImages(page, [first, changed]);
    await page.waitForSelector('section[data-image="changed.cas"]');
    fs.writeFileSync(changed, Buffer.concat([demo, demo]));
    fs.utimesSync(changed, new Date(), new Date(Date.now() + 60000));
    await page.evaluate(() => window.go());
    await done;
    const shown = (await results(page)).find((one) => one.image === 'changed.cas');
    assert.equal(shown.outcome, 'failed');
    assert.equal(
      shown.report,
      'Fixing changed.cas in place with 512 byte leader, 8 byte block gap\n' +
        'Error: Unable to read file changed.cas\n',
    );
    assert.equal(shown.bytes, null);
    await page.close();
  });

  test(`${reads}: images past the read slices: unchanged when fixed already, else the tool's`, async () => {
    // A fixed image of about 71 MiB, then copies of it with one byte of a gap spoiled near the
    // ends of the worker's slices (1, 2 and 4 MiB, then every 8 MiB ahead; 32 MiB one at a
    // time) and at the last gap: the old image is compared with the new one across them.
    const folder = scratch();
    const tape = [block(0x00, nameFields('LONG', 2, 0, 0))];
    for (let b = 0; b < 280000; ++b) {
      tape.push(block(0x01, Buffer.alloc(255, 0xaa)));
    }
    tape.push(block(0xff, []));
    fs.writeFileSync(path.join(folder, 'tape.cas'), Buffer.concat(tape));
    execFileSync(TOOL, ['-q', path.join(folder, 'tape.cas'), path.join(folder, 'fixed.cas')]);
    const fixed = fs.readFileSync(path.join(folder, 'fixed.cas'));
    // The first byte of a run of 0x55 at `offset` or after.
    const gapByte = (offset) => fixed.indexOf(Buffer.from([0x55, 0x55, 0x55]), offset);
    const spoiled = (offset) => {
      const bytes = Buffer.from(fixed);
      bytes[offset] = 0x00;
      return bytes;
    };
    const named = {
      'unchanged.cas': fixed,
      'at-2-MiB.cas': spoiled(gapByte((2 << 20) - 4)),
      'at-32-MiB.cas': spoiled(gapByte((32 << 20) - 4)),
      'past-64-MiB.cas': spoiled(gapByte((64 << 20) + 700000)),
      'last-gap.cas': spoiled(fixed.lastIndexOf(Buffer.from([0x55, 0x3c, 0xff])) - 3),
    };
    const hash = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
    // The tool's fix in place (quiet: its report of 280,000 blocks is not what is compared).
    const expected = Object.entries(named).map(([name, bytes]) => {
      const image = path.join(scratch(), name);
      fs.writeFileSync(image, bytes);
      execFileSync(TOOL, ['-q', '-i', image]);
      const made = fs.readFileSync(image);
      return {image: name, outcome: made.equals(bytes) ? 'unchanged' : 'fixed', hash: hash(made)};
    });
    assert.deepEqual(
      expected.map((one) => one.outcome),
      ['unchanged', 'fixed', 'fixed', 'fixed', 'fixed'],
    );
    const page = await openPage(browser, pageUrl());
    await runImages(page, writeImages(scratch(), named));
    const shown = await page.$$eval('section[data-image]', (sections) =>
      Promise.all(
        sections.map(async (section) => {
          const link = section.querySelector('a[download]');
          const bytes = await (await fetch(link.href)).arrayBuffer();
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
          return {
            image: section.dataset.image,
            outcome: section.dataset.outcome,
            hash: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join(''),
          };
        }),
      ),
    );
    assert.deepEqual(shown, expected);
    await page.close();
  });
}
