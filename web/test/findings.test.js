// What the page finds in an image from the fields of the tool's report that tell it: every block
// whose checksum fails however far in, an image that is mostly not cassette blocks, and why a
// test failed. Compared with the native tool's JSON objects.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {
  ROOT,
  TOOL,
  launch,
  fileUrl,
  openPage,
  runImages,
  runTool,
  scratch,
  writeImages,
  toolInPlace,
} = require('./browser.js');
const {block, nameFields} = require('./images.js');

const DEMO = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));

let browser;

before(async () => {
  assert.ok(fs.existsSync(TOOL), `${TOOL} is built by .ci/web`);
  browser = await launch();
});

after(async () => {
  await browser?.close();
});

// The tool's JSON objects for `bytes` tested as `name`.
function toolObjects(name, bytes) {
  const folder = scratch();
  fs.writeFileSync(path.join(folder, name), bytes);
  return runTool(folder, ['--json', '-t', name]);
}

// What each section shows of what was found: {state, words, failing, listed, note, warning}.
function findings(page) {
  return page.$$eval('section[data-image]', (sections) =>
    sections.map((section) => ({
      state: section.dataset.state,
      words: section.querySelector('.state').textContent,
      failing: section.dataset.failing,
      listed: section.querySelector('.failing pre')?.textContent ?? null,
      note: section.querySelector('.failing p')?.textContent ?? null,
      warning: section.querySelector('.warning')?.textContent ?? null,
    })),
  );
}

test('every block whose checksum fails is in .failing, after its 10,000th block too', async () => {
  // A tape of 12,000 blocks, a few of them failing, most after the 10,000th.
  const failing = new Set([5, 10001, 10500, 11999, 12000]);
  const tape = [block(0x00, nameFields('LATE', 2, 0, 0))];
  for (let b = 2; b <= 12001; ++b) {
    tape.push(block(0x01, Buffer.alloc(20, b & 0xff), failing.has(b) ? 1 : 0));
  }
  tape.push(block(0xff, []));
  const bytes = Buffer.concat(tape);
  const hex = (byte) => byte.toString(16).padStart(2, '0');
  const expected = toolObjects('late.cas', bytes)
    .filter((object) => 'block' in object && !object.checksum_ok)
    .map(
      (object) =>
        `Block ${object.block}, offset ${object.offset}: type ${hex(object.type)}, ` +
        `length ${object.length}, stored checksum ${hex(object.checksum)}\n`,
    );
  assert.equal(expected.length, failing.size);
  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), {'late.cas': bytes}));
  const [found] = await findings(page);
  assert.equal(found.failing, String(failing.size));
  assert.equal(found.listed, expected.join(''));
  assert.equal(found.note, null, 'no block is left out');
  await page.close();
});

// `size` bytes of noise from `seed`, never the leader byte.
function noise(seed, size) {
  let state = seed;
  return Buffer.from(
    Array.from({length: size}, () => {
      state = (state * 1103515245 + 12345) >>> 0;
      const byte = state >>> 24;
      return byte === 0x55 ? 0 : byte;
    }),
  );
}

test('a warning on an image that is mostly not cassette blocks, and none on a sound one', async () => {
  const cases = [
    // name, bytes, whether the page warns
    ['noise.png', noise(7, 1 << 16), true],
    ['noise then a tape.cas', Buffer.concat([noise(9, 4000), DEMO]), true],
    ['demo.cas', DEMO, false],
    ['fixed.cas', toolInPlace('fixed.cas', DEMO, []).image, false],
    ['a tape then noise.cas', Buffer.concat([DEMO, noise(11, 200)]), false],
  ];
  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), Object.fromEntries(cases)));
  const found = await findings(page);
  cases.forEach(([name, bytes, warned], i) => {
    const closing = toolObjects(name, bytes).at(-1);
    assert.equal(closing.skipped_bytes * 2 > bytes.length, warned, `${name}: the tool's count`);
    assert.equal(
      found[i].warning,
      warned ? 'Warning: most of this file is not cassette blocks: is it a cassette image?' : null,
      name,
    );
  });
  await page.close();
});

test("checked only: why a test failed, in the page's words, and the summary", async () => {
  const damaged = Buffer.concat([
    block(0, nameFields('BAD', 2, 0x7010, 0x7000)),
    block(1, [1, 2, 3], 1),
    block(0xff, []),
  ]);
  const cases = [
    // name, bytes, state, the page's words
    ['good.cas', DEMO, 'passed', '✓ Good: every block is whole and its checksum is right.'],
    [
      'damaged.cas',
      damaged,
      'warning',
      '⚠ Every block is whole, but 1 block has a failing checksum: its bytes may be damaged.',
    ],
    [
      'cut.cas',
      DEMO.subarray(0, 100),
      'failed',
      '✗ Failed: the file ends in the middle of a block.',
    ],
    [
      'leader only.cas',
      Buffer.alloc(64, 0x55),
      'failed',
      '✗ Failed: no whole cassette block was found in it.',
    ],
  ];
  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), Object.fromEntries(cases)), {testOnly: true});
  const found = await findings(page);
  cases.forEach(([name, , state, words], i) => {
    assert.deepEqual([found[i].state, found[i].words], [state, words], name);
  });
  assert.equal(
    await page.$eval('#summary', (line) => line.textContent),
    '4 images: 1 good, 1 with failing checksums, 2 failed',
  );
  await page.close();
});
