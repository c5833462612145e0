// The .zip of every fixed image, downloaded by one click and compared with the native tool: two
// images of the same name both in it, and names an extractor could take for a path made safe.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {
  TOOL,
  launch,
  serveSite,
  openPage,
  runImages,
  clickDownload,
  unpackZip,
  scratch,
  toolInPlace,
} = require('./browser.js');
const {images} = require('./images.js');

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

test("one click downloads every fixed image in one .zip, each under a name of its own, each the tool's", async () => {
  const cases = [
    // the folder it is chosen from, its name, its name in the .zip
    ['a', 'same.cas', 'same.cas'],
    ['b', 'same.cas', 'same (2).cas'],
    ['c', 'SAME.cas', 'SAME (3).cas'],
    ['a', '..\\..\\evil.cas', '.._.._evil.cas'],
    ['a', 'new\nline.cas', 'new_line.cas'],
    ['a', 'tab\tand\x7fdelete.cas', 'tab_and_delete.cas'],
    ['a', 'plain.cas', 'plain.cas'],
    ['a', 'C:evil.cas', 'C_evil.cas'], // a drive's colon
    ['a', 'a.cas:stream', 'a.cas_stream'], // a stream's
    ['a', '\uff3c..\uff3cwide.cas', '_.._wide.cas'], // a wide backslash, read as one
    ['a', '\u202esac.cas', '_sac.cas'], // a name read backwards
    ['f', `${'x'.repeat(251)}.cas`, `${'x'.repeat(251)}.cas`],
    ['g', `${'x'.repeat(251)}.cas`, `${'x'.repeat(247)} (2).cas`], // within 255 bytes
  ];
  // Images the tool fixes (none left as it was, so that each is in the .zip).
  const generated = images(31, 80).filter(
    (bytes) => toolInPlace('x.cas', bytes, []).status === 0 && bytes.length > 0,
  );
  const root = scratch();
  const paths = cases.map(([folder, name], i) => {
    fs.mkdirSync(path.join(root, folder), {recursive: true});
    fs.writeFileSync(path.join(root, folder, name), generated[i]);
    return path.join(root, folder, name);
  });
  const page = await openPage(browser, server.url);
  await runImages(page, paths);
  const zip = unpackZip(await clickDownload(page, '#make-zip', 'casleader-images.zip'));
  assert.deepEqual(Object.keys(zip).sort(), cases.map(([, , member]) => member).sort());
  cases.forEach(([, name, member], i) => {
    assert.ok(zip[member].equals(toolInPlace('x.cas', generated[i], []).image), name);
  });
  assert.equal(
    await page.$eval('#zip-note', (note) => note.textContent),
    `The .zip holds ${cases.length} images. Some have another name in it, so that none takes the place of ` +
      'another or is read as a folder:' +
      cases
        .filter(([, name, member]) => name !== member)
        .map(([, name, member]) => `${name} is in it as ${member}`)
        .join(''),
  );
  // Names of characters beyond ASCII, which unzip 6.0 does not read back as the .zip marks them:
  // the same name composed and decomposed is one name, and a name is cut within 255 bytes of UTF-8
  // between two characters.
  assert.deepEqual(
    await page.evaluate(() =>
      zipNames(['caf\u00e9.cas', 'cafe\u0301.cas', `${'\u00e9'.repeat(125)}.cas`]),
    ),
    ['caf\u00e9.cas', 'caf\u00e9 (2).cas', `${'\u00e9'.repeat(125)}.cas`],
  );
  assert.deepEqual(
    await page.evaluate(() => zipNames(Array(2).fill(`${'\u00e9'.repeat(125)}.cas`))),
    [`${'\u00e9'.repeat(125)}.cas`, `${'\u00e9'.repeat(123)} (2).cas`],
  );
  await page.close();
});

test("a member's name holds no control of a text's direction, and keeps their neighbours", async () => {
  const cases = [
    // a character of a name, what stands in its place in the .zip
    ['\u061c', '_'], // the Arabic letter mark
    ['\u200e', '_'], // the first of the two marks
    ['\u200f', '_'],
    ['\u202a', '_'], // the first of the embeddings and overrides
    ['\u202e', '_'], // the last
    ['\u2066', '_'], // the first of the isolates
    ['\u2067', '_'],
    ['\u2069', '_'], // the last
    ['\u061b', '\u061b'], // beside them, shown as they are
    ['\u061d', '\u061d'],
    ['\u200d', '\u200d'],
    ['\u2010', '\u2010'],
    ['\u2029', '\u2029'],
    ['\u202f', '\u202f'],
    ['\u2065', '\u2065'],
    ['\u206a', '\u206a'],
  ];
  const page = await openPage(browser, server.url);
  const names = cases.map(([character]) => `a${character}\u0645\u0644\u0641.cas`);
  assert.deepEqual(
    await page.evaluate((all) => all.map((name) => memberName(name)), names),
    cases.map(([, member]) => `a${member}\u0645\u0644\u0641.cas`),
  );
  await page.close();
});
