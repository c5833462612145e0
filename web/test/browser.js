// What the page's tests share: headless Chromium with the page opened from disk or served on the
// loopback, the images handed to it, what it made of them, and the native tool to compare with.
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '../..');
const SITE = path.join(ROOT, 'build/web/site');
const TOOL = path.join(ROOT, 'build/default/casleader');
// What the tool prints first on every run that is not quiet; a page shows no banner.
const BANNER = '\nBrenok v1.0 Quennet Oct 23 1993\n - increases leader in a .CAS file\n\n';
// Long enough for the largest image; no test asserts how long anything takes.
const PATIENCE = 10 * 60 * 1000;

// Starts headless Chromium (no sandbox only when running as root, where it refuses one).
async function launch() {
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: root ? ['--no-sandbox'] : [],
    protocolTimeout: PATIENCE,
  });
}

// The type a static host gives each kind of file of the site, by its name's ending.
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
};

// Serves the files of the folder `root` (the site) alone, on the loopback: {url, close(), served}
// with every path asked. close() ends the connections open too, as a host gone from the network
// would. With `bareIndex`, as many static hosts do, index.html is redirected to the folder's bare
// path, which answers with it, and `url` is that path.
async function serveSite(root = SITE, {bareIndex = false} = {}) {
  const served = [];
  const server = http.createServer((request, response) => {
    served.push(request.url);
    let asked = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (bareIndex && asked === '/index.html') {
      response.writeHead(301, {Location: './'}).end();
      return;
    }
    if (bareIndex && asked === '/') {
      asked = '/index.html';
    }
    const name = path.join(root, asked);
    if (!name.startsWith(root + path.sep) || !fs.existsSync(name) || !fs.statSync(name).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
    });
    fs.createReadStream(name).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/${bareIndex ? '' : 'index.html'}`,
    served,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The page's URL opened from disk.
function fileUrl() {
  return `file://${path.join(SITE, 'index.html')}`;
}

// The folder of a copy of the page, with each of `edits`, [pattern, replacement], made in it; a
// pattern the page no longer holds is an error.
function editedSite(edits) {
  let page = fs.readFileSync(path.join(SITE, 'index.html'), 'utf8');
  for (const [pattern, replacement] of edits) {
    if (!pattern.test(page)) {
      throw new Error(`the page no longer holds ${pattern}`);
    }
    page = page.replace(pattern, replacement);
  }
  const folder = scratch();
  fs.writeFileSync(path.join(folder, 'index.html'), page);
  return folder;
}

// The URL of a copy of the page made as editedSite makes it, opened from disk.
function editedPageUrl(edits) {
  return `file://${path.join(editedSite(edits), 'index.html')}`;
}

// The URL of a copy of the page whose worker can neither suspend WebAssembly nor start workers of
// its own: it reads the File one slice at a time, waiting for each, and makes the new image's
// Blobs itself, as it does in a browser that cannot do either.
function plainWorkerUrl() {
  return editedPageUrl(
    ['SUSPENDS', 'NESTS'].map((name) => [
      new RegExp(`^const ${name} =[^;]*;$`, 'm'),
      `const ${name} = false;`,
    ]),
  );
}

// Opens the page at `url` in a new tab; every request it makes is recorded in `page.requests`.
// Served, the page's service worker answers its requests only with `serviceWorker`: else they go
// to the network, where they are seen.
async function openPage(browser, url, {serviceWorker = false} = {}) {
  const page = await browser.newPage();
  page.setDefaultTimeout(PATIENCE);
  await page.setBypassServiceWorker(!serviceWorker);
  page.requests = [];
  // A script error on the page fails whatever waits on it at once.
  page.failed = new Promise((_resolve, reject) => {
    page.on('pageerror', (error) => reject(new Error(`the page failed: ${error.message}`)));
  });
  page.failed.catch(() => {});
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    page.requests.push(request.url());
    request.continue();
  });
  await page.goto(url);
  return page;
}

// What `waiting` comes to, unless the page fails first.
function waitOrFail(page, waiting) {
  return Promise.race([waiting, page.failed]);
}

// Puts `text` into the field `selector` of `page`, as typing it would leave it.
async function fillField(page, selector, text) {
  await page.$eval(
    selector,
    (field, value) => {
      field.value = value;
    },
    text,
  );
}

// Sets the fields (leader and gap as text, testOnly as the checkbox), hands the files at `paths`
// to input#images, and waits until every section has its outcome.
async function runImages(page, paths, {leader = '512', gap = '8', testOnly = false} = {}) {
  await fillField(page, '#leader', leader);
  await fillField(page, '#gap', gap);
  await page.$eval(
    '#test-only',
    (box, value) => {
      box.checked = value;
    },
    testOnly,
  );
  const before = await page.$$eval('section[data-image]', (sections) => sections.length);
  const input = await page.$('input#images');
  await input.uploadFile(...paths);
  await waitOrFail(
    page,
    page.waitForFunction(
      (count) =>
        document.querySelectorAll('section[data-image]').length === count &&
        document.querySelectorAll('section[data-outcome]').length === count,
      {timeout: PATIENCE, polling: 100},
      before + paths.length,
    ),
  );
}

// A report of at most this many lines is shown whole in its pre.report.
const WHOLE_LINES = 10000;

// Opens the table of blocks of every image on `page`, each made when it is first opened.
async function openTables(page) {
  await page.$$eval('details.blocks-of:not([open])', (closed) =>
    Promise.all(
      closed.map(
        (details) =>
          new Promise((resolve) => {
            details.addEventListener('toggle', resolve, {once: true});
            details.open = true;
          }),
      ),
    ),
  );
}

// What the page shows of each image, in order: {image, outcome, report (the text of its report's
// download, which pre.report is seen to hold whole when it is short), closing (the line of its
// .closing), download (its name), rows (the cells of its block table), bytes (a Buffer of its
// download, or null when none)}.
async function results(page) {
  await openTables(page);
  const shown = await page.$$eval('section[data-image]', async (sections) => {
    const toBase64 = (buffer) => {
      const bytes = new Uint8Array(buffer);
      let text = '';
      for (let at = 0; at < bytes.length; at += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      }
      return btoa(text);
    };
    const found = [];
    for (const section of sections) {
      const link = section.querySelector('a[download]:not([data-report])');
      found.push({
        image: section.dataset.image,
        outcome: section.dataset.outcome,
        report: await (await fetch(section.querySelector('a[download][data-report]').href)).text(),
        shown: section.querySelector('pre.report').textContent,
        closing: section.querySelector('.closing').textContent,
        download: link ? link.getAttribute('download') : null,
        rows: [...section.querySelectorAll('table tr')]
          .slice(1)
          .map((row) => [...row.cells].map((cell) => cell.textContent)),
        bytes: link ? toBase64(await (await fetch(link.href)).arrayBuffer()) : null,
      });
    }
    return found;
  });
  return shown.map(({shown: inPre, ...one}) => {
    if (one.report.split('\n').length - 1 <= WHOLE_LINES) {
      assert.equal(inPre, one.report, `${one.image}: pre.report holds the whole report`);
    }
    return {...one, bytes: one.bytes === null ? null : Buffer.from(one.bytes, 'base64')};
  });
}

// Clicks `selector` on `page` once and waits for the download it starts, saved by the browser as
// `name`: its bytes.
async function clickDownload(page, selector, name) {
  const folder = scratch();
  const session = await page.browser().target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {
    behavior: 'allow',
    downloadPath: folder,
    eventsEnabled: true,
  });
  const done = new Promise((resolve, reject) => {
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') resolve();
      if (event.state === 'canceled') reject(new Error(`the download of ${name} was cancelled`));
    });
  });
  await page.click(selector);
  await waitOrFail(page, done);
  await session.detach();
  return fs.readFileSync(path.join(folder, name));
}

// The members of the .zip `bytes`, as unzip unpacks them: {name: bytes}.
function unpackZip(bytes) {
  const folder = scratch();
  fs.writeFileSync(path.join(folder, 'all.zip'), bytes);
  execFileSync('unzip', ['-q', 'all.zip', '-d', 'out'], {cwd: folder});
  return Object.fromEntries(
    fs
      .readdirSync(path.join(folder, 'out'))
      .map((name) => [name, fs.readFileSync(path.join(folder, 'out', name))]),
  );
}

// Runs the native tool on a pseudo-terminal in `folder` with `args`, as a person would see it:
// {status, text} with the banner and the terminal's CR LF line ends taken off. With --json among
// `args`, the tool's objects instead, its status not looked at.
function runTool(folder, args) {
  if (args.includes('--json')) {
    let lines;
    try {
      lines = execFileSync(TOOL, args, {cwd: folder, encoding: 'utf8', maxBuffer: 1 << 30});
    } catch (error) {
      lines = error.stdout;
    }
    return lines
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line));
  }
  const quoted = [TOOL, ...args].map((arg) => `'${arg.replace(/'/g, `'\\''`)}'`).join(' ');
  let status = 0;
  let text;
  try {
    text = execFileSync('script', ['-qfec', quoted, '/dev/null'], {
      cwd: folder,
      encoding: 'latin1',
      maxBuffer: 1 << 30, // else a long report is cut short at 1 MiB, and seems to fail
    });
  } catch (error) {
    status = error.status;
    text = error.stdout;
  }
  text = Buffer.from(text, 'latin1').toString('utf8').replace(/\r\n/g, '\n');
  if (!text.startsWith(BANNER)) {
    throw new Error(`the tool's output does not start with its banner: ${JSON.stringify(text)}`);
  }
  return {status, text: text.slice(BANNER.length)};
}

// What the tool makes of the image `name` (`bytes`) fixed in place with `args` before its name:
// {status, text, image}.
function toolInPlace(name, bytes, args) {
  const folder = scratch();
  fs.writeFileSync(path.join(folder, name), bytes);
  const run = runTool(folder, ['-i', ...args, name]);
  return {...run, image: fs.readFileSync(path.join(folder, name))};
}

// Writes each of `named` ({name: bytes}) into `folder`; returns their paths.
function writeImages(folder, named) {
  return Object.entries(named).map(([name, bytes]) => {
    fs.writeFileSync(path.join(folder, name), bytes);
    return path.join(folder, name);
  });
}

// A fresh scratch folder, removed when the process ends.
function scratch() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'casleader-web-'));
  process.on('exit', () => fs.rmSync(folder, {recursive: true, force: true}));
  return folder;
}

module.exports = {
  ROOT,
  SITE,
  TOOL,
  PATIENCE,
  launch,
  waitOrFail,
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
  toolInPlace,
  writeImages,
  scratch,
};
