// What the page shows of each image and each batch, compared with the native tool: its state in
// the page's words, the tool's closing line, its failing blocks, a long report line by line, the
// batch's summary, batches cleared, images held while a count is refused, and a narrow window.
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
  editedPageUrl,
  editedSite,
  serveSite,
  openPage,
  fillField,
  runImages,
  openTables,
  results,
  runTool,
  scratch,
  writeImages,
  toolInPlace,
} = require('./browser.js');
const {block, nameFields, longTape} = require('./images.js');

const DEMO = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
// A tape whose second block's checksum is wrong.
const DAMAGED = Buffer.concat([
  block(0, nameFields('BAD', 2, 0x7010, 0x7000)),
  block(1, [1, 2, 3], 1),
  block(1, [4, 5, 6]),
  block(0xff, []),
]);

let browser;

before(async () => {
  assert.ok(fs.existsSync(TOOL), `${TOOL} is built by .ci/web`);
  browser = await launch();
});

after(async () => {
  await browser?.close();
});

// The last line of `text`, without its line end.
function lastLine(text) {
  return text.slice(text.lastIndexOf('\n', text.length - 2) + 1, -1);
}

// What the page shows of each section beside its report: {image, state (data-state), words (the
// text of .state), failing (data-failing), listed (the lines of .failing's pre, or null)}.
function states(page) {
  return page.$$eval('section[data-image]', (sections) =>
    sections.map((section) => ({
      image: section.dataset.image,
      state: section.dataset.state,
      words: section.querySelector('.state').textContent,
      failing: section.dataset.failing,
      listed: section.querySelector('.failing pre')?.textContent ?? null,
    })),
  );
}

// The blocks of `bytes` whose checksum fails, as the page lists them, from the tool's objects.
function failingLines(name, bytes) {
  const folder = scratch();
  fs.writeFileSync(path.join(folder, name), bytes);
  const hex = (byte) => byte.toString(16).padStart(2, '0');
  return runTool(folder, ['--json', '-t', name])
    .filter((object) => 'block' in object && !object.checksum_ok)
    .map(
      (object) =>
        `Block ${object.block}, offset ${object.offset}: type ${hex(object.type)}, ` +
        `length ${object.length}, stored checksum ${hex(object.checksum)}\n`,
    )
    .join('');
}

test("a mixed batch: each image's state in words and a symbol, the tool's line, the summary", async () => {
  const fixedDemo = toolInPlace('demo.cas', DEMO, []).image;
  const cases = [
    // name, bytes, state, the page's words
    ['good.cas', DEMO, 'fixed', '✓ Fixed: the new image is ready.'],
    [
      'damaged.cas',
      DAMAGED,
      'warning',
      '⚠ Fixed, but 1 block has a failing checksum: its bytes may be damaged.',
    ],
    ['again.cas', fixedDemo, 'unchanged', '✓ Already fixed: nothing needed to change.'],
    [
      'cut.cas',
      DEMO.subarray(0, 100),
      'not-fixed',
      '✗ Not fixed: the file ends in the middle of a block, so no new image was made.',
    ],
    [
      'leader only.cas',
      Buffer.alloc(64, 0x55),
      'not-fixed',
      '✗ Not fixed: no whole cassette block was found in it, so no new image was made.',
    ],
    ['good too.cas', DEMO, 'fixed', '✓ Fixed: the new image is ready.'],
  ];
  const page = await openPage(browser, fileUrl());
  await runImages(
    page,
    writeImages(scratch(), Object.fromEntries(cases.map(([name, bytes]) => [name, bytes]))),
  );
  const shown = await results(page);
  const seen = await states(page);
  cases.forEach(([name, bytes, state, words], i) => {
    const tool = toolInPlace(name, bytes, []);
    assert.equal(shown[i].image, name);
    assert.equal(shown[i].report, tool.text, name);
    assert.equal(shown[i].closing, lastLine(tool.text), `${name}: the tool's closing line`);
    assert.equal(seen[i].state, state, name);
    assert.equal(seen[i].words, words, name);
    const failing = /(\d+) failing checksums?\n$/.exec(tool.text);
    assert.equal(seen[i].failing, failing ? failing[1] : '0', name);
    const listed = failingLines(name, bytes);
    assert.equal(seen[i].listed, listed === '' ? null : listed, `${name}: its failing blocks`);
  });
  const summary = '6 images: 2 fixed, 1 with failing checksums, 1 needed no change, 2 not fixed';
  assert.equal(await page.$eval('#summary', (line) => line.textContent), summary);
  assert.equal(await page.$eval('.batch .summary', (line) => line.textContent), summary);
  await page.close();
});

// A tape of `count` blocks every one of whose `every`-th block fails its checksum.
function failingTape(name, count, every) {
  const tape = [block(0x00, nameFields(name, 2, 0, 0))];
  for (let b = 1; b <= count; ++b) {
    tape.push(block(0x01, Buffer.alloc(40, b & 0xff), b % every === 0 ? 1 : 0));
  }
  tape.push(block(0xff, []));
  return Buffer.concat(tape);
}

test('failing blocks among the first thousand: every one in .failing, shown whole or line by line', async () => {
  const cases = [
    // name, bytes: a few failing blocks, and more than are shown whole
    ['few.cas', failingTape('FEW', 900, 100)],
    ['many.cas', failingTape('MANY', 990, 1)],
  ];
  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), Object.fromEntries(cases)));
  const seen = await states(page);
  cases.forEach(([name, bytes], i) => {
    assert.equal(seen[i].state, 'warning', name);
    assert.equal(seen[i].listed, failingLines(name, bytes), name);
  });
  await page.close();
});

// Asks the page for the lines of its one long report from line `from` (from 1) through its
// field: the text of pre.report then.
async function showFrom(page, from) {
  await fillField(page, '.lines input', String(from));
  return windowAfter(page, () => page.click('.lines button[type="submit"]'));
}

// The text of pre.report once `act` has made the page show lines in it again.
async function windowAfter(page, act) {
  await page.$eval('pre.report', (pre) => {
    window.shownAgain = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        seen.disconnect();
        resolve();
      });
      seen.observe(pre, {childList: true, characterData: true, subtree: true});
    });
  });
  await act();
  await page.evaluate(() => window.shownAgain);
  return page.$eval('pre.report', (pre) => pre.textContent);
}

// The `count` lines of `lines` from line `from` (from 1), each with its line end.
function linesFrom(lines, from, count) {
  return lines
    .slice(from - 1, from - 1 + count)
    .map((line) => `${line}\n`)
    .join('');
}

for (const [mode, options, args] of [
  ['fixed', {}, ['-i']],
  ['checked only', {testOnly: true}, ['-t']],
]) {
  test(`a report of more than 10,000 lines, ${mode}: a window reaches every line; the download is the tool's`, async () => {
    const bytes = longTape('LONG', 12000);
    const folder = scratch();
    fs.writeFileSync(path.join(folder, 'long.cas'), bytes);
    const tool = runTool(folder, [...args, 'long.cas']);
    const lines = tool.text.slice(0, -1).split('\n');
    assert.ok(lines.length > 10000);
    const page = await openPage(browser, fileUrl());
    await runImages(page, writeImages(scratch(), {'long.cas': bytes}), options);
    const [shown] = await results(page);
    assert.equal(shown.report, tool.text, "the report's download holds the tool's lines");
    assert.equal(shown.closing, lines.at(-1));
    assert.equal(
      await page.$eval('pre.report', (pre) => pre.textContent),
      linesFrom(lines, 1, 1000),
    );
    const cases = [
      // the line asked for, the first line shown
      [5000, 5000],
      [10001, 10001],
      [lines.length - 10, lines.length - 999],
      [lines.length, lines.length - 999],
      [1, 1],
    ];
    for (const [asked, first] of cases) {
      assert.equal(await showFrom(page, asked), linesFrom(lines, first, 1000), `line ${asked}`);
    }
    const buttons = [
      // the button, the first line shown after it
      ['Later lines', 1001],
      ['Later lines', 2001],
      ['Earlier lines', 1001],
      ['Last lines', lines.length - 999],
      ['First lines', 1],
    ];
    for (const [words, first] of buttons) {
      const [button] = await page.$$(`xpath/.//form[@class="lines"]/button[text()="${words}"]`);
      assert.equal(
        await windowAfter(page, () => button.click()),
        linesFrom(lines, first, 1000),
        words,
      );
    }
    assert.equal(
      await page.$eval('.lines-shown', (line) => line.textContent),
      `Lines 1 to 1,000 of ${lines.length.toLocaleString('en')}: download the whole text to see it all at once.`,
    );
    await page.close();
  });
}

test('batches: newest first, each under its heading; a cleared batch gives its downloads back', async () => {
  const page = await openPage(browser, fileUrl());
  await runImages(page, writeImages(scratch(), {'first.cas': DEMO}));
  await runImages(page, writeImages(scratch(), {'second.cas': DEMO, 'third.cas': DAMAGED}));
  const batches = () =>
    page.$$eval('.batch', (all) =>
      all.map((batch) => ({
        heading: batch.querySelector('h2').textContent,
        summary: batch.querySelector('.summary').textContent,
        images: [...batch.querySelectorAll('section')].map((section) => section.dataset.image),
      })),
    );
  const shown = await batches();
  assert.deepEqual(
    shown.map(({summary, images}) => ({summary, images})),
    [
      {summary: '2 images: 1 fixed, 1 with failing checksums', images: ['second.cas', 'third.cas']},
      {summary: '1 image: 1 fixed', images: ['first.cas']},
    ],
  );
  assert.match(shown[0].heading, /^2 images to fix, chosen at \d\d:\d\d:\d\d$/);
  assert.match(shown[1].heading, /^1 image to fix, chosen at \d\d:\d\d:\d\d$/);
  assert.equal(await page.$eval('#all', (all) => all.hidden), false);
  // Whether each link of the sections still reaches its Blob.
  const reachable = () =>
    page.$$eval('section a[download]', (links) =>
      Promise.all(
        links.map((link) =>
          fetch(link.href).then(
            () => true,
            () => false,
          ),
        ),
      ),
    );
  const links = await page.$$eval('section a[download]', (all) => all.map((link) => link.href));
  assert.deepEqual(await reachable(), [true, true, true, true, true, true]);
  await page.click('.batch:last-child button');
  assert.deepEqual(
    (await batches()).map(({images}) => images),
    [['second.cas', 'third.cas']],
  );
  const given = await page.evaluate(
    (urls) =>
      Promise.all(
        urls.map((url) =>
          fetch(url).then(
            () => true,
            () => false,
          ),
        ),
      ),
    links,
  );
  assert.deepEqual(
    given,
    [true, true, true, true, false, false],
    "the first batch's are given back",
  );
  await page.click('.batch button');
  assert.equal(await page.$$eval('.batch', (all) => all.length), 0);
  assert.equal(await page.$eval('#summary', (line) => line.textContent), '');
  assert.equal(await page.$eval('#all', (all) => all.hidden), true);
  await page.close();
});

test('a batch can be cleared once its every image is kept, not once its outcomes are shown', async () => {
  // A copy of the page that holds the worker's 'done' messages (the new image kept) until the
  // test lets them go, as a slow disk would.
  const url = editedPageUrl([
    [
      /^worker\.onmessage = \(event\) => \{$/m,
      [
        'window.heldDone = [];',
        'window.release = () => {',
        '  window.released = true;',
        '  for (const event of window.heldDone) worker.onmessage(event);',
        '};',
        'worker.onmessage = (event) => {',
        "  if (event.data.kind === 'done' && !window.released) {",
        '    window.heldDone.push(event);',
        '    return;',
        '  }',
      ].join('\n'),
    ],
  ]);
  const page = await openPage(browser, url);
  await (await page.$('input#images')).uploadFile(
    ...writeImages(scratch(), {'one.cas': DEMO, 'two.cas': DAMAGED}),
  );
  await page.waitForFunction(
    () => document.querySelectorAll('.closing').length === 2 && window.heldDone.length === 2,
    {polling: 50},
  );
  const clear = () => page.$eval('.batch button', (button) => button.disabled);
  assert.equal(await clear(), true, 'no image is kept yet');
  await page.evaluate(() => window.release());
  await page.waitForFunction(
    () => document.querySelectorAll('section[data-outcome]').length === 2,
    {polling: 50},
  );
  assert.equal(await clear(), false, 'every image is kept');
  await page.close();
});

test('a finished image keeps its table of blocks closed, and makes it when it is opened', async () => {
  const page = await openPage(browser, fileUrl());
  await page.setViewport({width: 900, height: 1000});
  await runImages(page, writeImages(scratch(), {'demo.cas': DEMO, 'damaged.cas': DAMAGED}));
  // The README shows a copy of this: a sound image and one with a failing checksum, once a frame
  // is painted with both (the whole page's height is read from the last one).
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  await page.screenshot({path: path.join(ROOT, 'build/web/screenshot.png'), fullPage: true});
  const tables = () =>
    page.$$eval('section', (sections) =>
      sections.map((section) => ({
        opener: section.querySelector('details.blocks-of summary').textContent,
        rows: section.querySelectorAll('tr').length,
      })),
    );
  const blocks = ['demo.cas', 'damaged.cas'].map(
    (name) =>
      /: (\d+) blocks?,/.exec(
        lastLine(toolInPlace(name, name === 'demo.cas' ? DEMO : DAMAGED, []).text),
      )[1],
  );
  assert.deepEqual(
    await tables(),
    blocks.map((count) => ({opener: `Table of its ${count} blocks`, rows: 0})),
  );
  await openTables(page);
  assert.deepEqual(
    await tables(),
    blocks.map((count) => ({opener: `Table of its ${count} blocks`, rows: Number(count) + 1})),
  );
  await page.close();
});

test('an image whose results the browser cannot read back fails, with no download', async () => {
  // A copy of the page on which the browser fails to read back what it keeps of an image named
  // unreadable*, once its state is shown, as Chromium does when its room for Blobs is spent.
  const url = editedPageUrl([
    [
      /^( {2}showState\(image, stateOf\(closing, image\.batch\.testOnly\)\);)$/m,
      "$1\n  if (image.name.startsWith('unreadable')) throw new DOMException('gone', 'NotReadableError');",
    ],
  ]);
  const page = await openPage(browser, url);
  await runImages(
    page,
    writeImages(scratch(), {'demo.cas': DEMO, 'other.cas': DEMO, 'unreadable.cas': DAMAGED}),
  );
  const [unreadable] = (await states(page)).slice(2);
  assert.deepEqual(unreadable, {
    image: 'unreadable.cas',
    state: 'failed',
    words: '✗ Failed: the browser could not keep what was made of it: is it short of memory?',
    listed: null,
  });
  const section = 'section[data-image="unreadable.cas"]';
  assert.equal(await page.$eval(section, (one) => one.dataset.outcome), 'failed');
  assert.equal(await page.$(`${section} a[download]`), null);
  assert.match(
    await page.$eval(`${section} pre.report`, (pre) => pre.textContent),
    /\nThe page could not show this image's results: NotReadableError: gone\n$/,
  );
  assert.equal(
    await page.$eval('#summary', (line) => line.textContent),
    '3 images: 2 fixed, 1 failed',
  );
  await page.close();
});

// The files of the folders of the origin's private file system that `page` can see: {folder:
// [file...]}, each list sorted.
function keptFiles(page) {
  return page.evaluate(async () => {
    const found = {};
    const root = await navigator.storage.getDirectory();
    for await (const [name, folder] of root.entries()) {
      found[name] = [];
      for await (const file of folder.keys()) {
        found[name].push(file);
      }
      found[name].sort();
    }
    return found;
  });
}

test('served, each page keeps its new images in a folder of its own, until cleared or closed', async (t) => {
  const site = await serveSite();
  t.after(() => site.close());
  const first = await openPage(browser, site.url);
  // A folder a page now closed left behind, made once the first page has looked for such folders:
  // no page holds its lock.
  await first.waitForFunction(() => store !== null, {polling: 50});
  await first.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const left = await root.getDirectoryHandle('casleader-left', {create: true});
    await left.getFileHandle('0.cas', {create: true});
  });
  await runImages(first, writeImages(scratch(), {'one.cas': DEMO, 'two.cas': DEMO}));
  const firstStore = await first.evaluate(() => store);
  const second = await openPage(browser, site.url);
  await runImages(second, writeImages(scratch(), {'three.cas': DEMO}));
  const secondStore = await second.evaluate(() => store);
  // The folder left behind is removed by the second page as it opens; the first page's stays.
  await second.waitForFunction(
    async () => {
      const root = await navigator.storage.getDirectory();
      return (await Array.fromAsync(root.keys())).length === 2;
    },
    {polling: 50},
  );
  assert.deepEqual(await keptFiles(second), {
    [firstStore]: ['0.cas', '1.cas'],
    [secondStore]: ['0.cas'],
  });
  // The first page's batch cleared, its files go; closed, its folder goes when a page opens.
  await first.bringToFront();
  await first.click('.batch button');
  await first.waitForFunction(
    async () => {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle(store);
      return (await Array.fromAsync(folder.keys())).length === 0;
    },
    {polling: 50},
  );
  await first.close();
  const third = await openPage(browser, site.url);
  await third.waitForFunction(
    async () => {
      const root = await navigator.storage.getDirectory();
      return (await Array.fromAsync(root.keys())).length === 1;
    },
    {polling: 50},
  );
  assert.deepEqual(await keptFiles(third), {[secondStore]: ['0.cas']});
  await second.close();
  await third.close();
});

// The new image of the second image of a batch (the worker's id 1) cannot be kept: served, the
// file it is written to takes no more (the disk full, say); from disk, a Blob of it cannot be read
// back (Chromium's room for Blobs spent).
const UNKEPT = [
  [
    'served',
    [
      [
        /^( {8})(const wrote = open\.access\.write\()/m,
        "$1if (open.id === 1) throw new DOMException('full', 'QuotaExceededError');\n$1$2",
      ],
    ],
    'QuotaExceededError: full',
  ],
  [
    'from disk',
    [
      [
        /^( {6})(await Promise\.all\(taken\.map\(\(part\) => part\.slice\(0, 1\))/m,
        "$1if (id === 1) throw new DOMException('gone', 'NotReadableError');\n$1$2",
      ],
    ],
    'NotReadableError: gone',
  ],
];
for (const [where, edits, error] of UNKEPT) {
  test(`a new image the browser cannot keep, ${where}: it fails, no download, nothing left`, async (t) => {
    const folder = editedSite(edits);
    let url = `file://${path.join(folder, 'index.html')}`;
    if (where === 'served') {
      const site = await serveSite(folder);
      t.after(() => site.close());
      url = site.url;
    }
    const page = await openPage(browser, url);
    await runImages(page, writeImages(scratch(), {'demo.cas': DEMO, 'unkept.cas': DEMO}));
    const shown = await page.$$eval('section[data-image]', (sections) =>
      Promise.all(
        sections.map(async (section) => {
          const link = section.querySelector('a[download]:not([data-report])');
          return {
            outcome: section.dataset.outcome,
            shown: section.querySelector('pre.report').textContent,
            report: await (await fetch(section.querySelector('a[data-report]').href)).text(),
            bytes: link && Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer())),
          };
        }),
      ),
    );
    const tool = toolInPlace('demo.cas', DEMO, []);
    assert.deepEqual(shown[0], {
      outcome: 'fixed',
      shown: tool.text,
      report: tool.text,
      bytes: Array.from(tool.image),
    });
    // Its report is the tool's; the page says below it why the image failed.
    const report = toolInPlace('unkept.cas', DEMO, []).text;
    assert.deepEqual(shown[1], {
      outcome: 'failed',
      shown: `${report}\nThe page could not keep this image's results: ${error}\n`,
      report,
      bytes: null,
    });
    const [, state] = await states(page);
    assert.equal(
      state.words,
      '✗ Failed: the browser could not keep what was made of it: is it short of memory?',
    );
    assert.equal(
      await page.$eval('#summary', (line) => line.textContent),
      '2 images: 1 fixed, 1 failed',
    );
    // Served, the kept image's file is there and the other's is gone.
    const files = await page.evaluate(async () => {
      const found = [];
      try {
        const root = await navigator.storage.getDirectory();
        for await (const [name, folder] of root.entries()) {
          for await (const file of folder.keys()) {
            found.push(`${name.startsWith('casleader-') ? 'casleader-…' : name}/${file}`);
          }
        }
      } catch (_error) {
        // from disk: no such file system
      }
      return found;
    });
    assert.deepEqual(files, where === 'served' ? ['casleader-…/0.cas'] : []);
    await page.close();
  });
}

test('images chosen while a count is refused wait, and are fixed once it is put right', async () => {
  const page = await openPage(browser, fileUrl());
  await page.click('#leader', {clickCount: 3});
  await page.type('#leader', '40000');
  const input = await page.$('input#images');
  await input.uploadFile(...writeImages(scratch(), {'one.cas': DEMO, 'two.cas': DAMAGED}));
  await page.waitForFunction(() => document.querySelector('#waiting').textContent !== '');
  assert.equal(
    await page.$eval('#waiting', (line) => line.textContent),
    '2 images chosen: they will be fixed once the numbers above are right and you press Enter.',
  );
  assert.equal(await page.$$eval('section', (all) => all.length), 0);
  await page.click('#leader', {clickCount: 3});
  await page.keyboard.press('Backspace');
  await page.type('#leader', '100');
  assert.equal(await page.$$eval('section', (all) => all.length), 0, 'none while it is typed');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('section[data-outcome]').length === 2);
  assert.equal(await page.$eval('#waiting', (line) => line.textContent), '');
  const shown = await results(page);
  for (const [i, [name, bytes]] of [
    ['one.cas', DEMO],
    ['two.cas', DAMAGED],
  ].entries()) {
    const tool = toolInPlace(name, bytes, ['--leader', '100']);
    assert.equal(shown[i].report, tool.text, name);
    assert.ok(shown[i].bytes.equals(tool.image), name);
  }
  await page.close();
});

test('at 375 px the closing lines wrap, whole, and a long or reversing name widens nothing', async () => {
  const names = ['demo.cas', `${'a-name-of-many-characters-'.repeat(9)}end.cas`, '\u202eevil.cas'];
  const page = await openPage(browser, fileUrl());
  await page.setViewport({width: 375, height: 700});
  await runImages(page, writeImages(scratch(), Object.fromEntries(names.map((n) => [n, DEMO]))));
  const shown = await results(page);
  const lines = await page.$$eval('.closing', (all) =>
    all.map((line) => ({
      fits: line.scrollWidth <= line.clientWidth && line.getBoundingClientRect().right <= 375,
      isolated: getComputedStyle(line).unicodeBidi,
    })),
  );
  names.forEach((name, i) => {
    const tool = toolInPlace(name, DEMO, []);
    assert.equal(shown[i].closing, lastLine(tool.text), name);
    assert.deepEqual(lines[i], {fits: true, isolated: 'isolate'}, name);
  });
  assert.ok(
    await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
    'the page is no wider than the window',
  );
  // The page's own words hold each name in a <bdi>: the heading, the link and the table's caption.
  const isolated = await page.$$eval('section', (sections) =>
    sections.map((section) =>
      ['h3', 'a[download]:not([data-report])', 'caption'].map(
        (where) => section.querySelector(`${where} bdi`).textContent,
      ),
    ),
  );
  assert.deepEqual(
    isolated,
    names.map((name) => [name, name, name]),
  );
  await page.close();
});
