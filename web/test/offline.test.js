// The page served over http(s), as from a web site: installable (its manifest sound, its service
// worker in charge), and, reloaded once the site is gone from the network, still fixing images
// as the native tool does, from a host that redirects index.html to its folder too; a new build
// of the site put in its place is taken up.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {
  ROOT,
  SITE,
  TOOL,
  launch,
  serveSite,
  openPage,
  runImages,
  results,
  scratch,
  writeImages,
  toolInPlace,
} = require('./browser.js');
const {images} = require('./images.js');

let browser;

before(async () => {
  assert.ok(fs.existsSync(TOOL), `${TOOL} is built by .ci/web`);
  browser = await launch();
});

after(async () => {
  await browser?.close();
});

// Waits until `page`'s service worker is activated, its cache filled: {script, state} of it.
function activated(page) {
  return page.evaluate(async () => {
    const {active} = await navigator.serviceWorker.ready;
    while (active.state !== 'activated') {
      await new Promise((resolve) => active.addEventListener('statechange', resolve, {once: true}));
    }
    return {script: active.scriptURL, state: active.state};
  });
}

// The hosts the site is served from: each file under its own name, and, as many static hosts do,
// index.html redirected to the folder's bare path.
const HOSTS = [
  ['its files by name', {}],
  ['index.html redirected to its folder', {bareIndex: true}],
];

for (const [host, options] of HOSTS) {
  test(`served (${host}): installable; reloaded with no network, the tool's images and reports`, async (t) => {
    const server = await serveSite(SITE, options);
    t.after(server.close);
    const page = await openPage(browser, server.url, {serviceWorker: true});
    const session = await page.createCDPSession();
    const manifest = await session.send('Page.getAppManifest');
    assert.equal(manifest.url, new URL('manifest.webmanifest', server.url).href);
    assert.deepEqual(manifest.errors, []);
    assert.equal(manifest.manifest.startUrl, new URL('index.html', server.url).href);
    assert.deepEqual((await session.send('Page.getInstallabilityErrors')).installabilityErrors, []);
    const state = await activated(page);
    assert.deepEqual(state, {
      script: new URL('service-worker.js', server.url).href,
      state: 'activated',
    });

    await server.close();
    await page.setOfflineMode(true);
    await page.reload();
    assert.ok(
      await page.evaluate(() => navigator.serviceWorker.controller !== null),
      'the page came from its service worker',
    );
    const named = {'demo.cas': fs.readFileSync(path.join(ROOT, 'examples/demo.cas'))};
    images(31, 4).forEach((bytes, i) => {
      named[`offline-${i}.cas`] = bytes;
    });
    await runImages(page, writeImages(scratch(), named));
    const shown = await results(page);
    assert.deepEqual(
      shown.map((one) => one.image),
      Object.keys(named),
    );
    for (const one of shown) {
      const tool = toolInPlace(one.image, named[one.image], []);
      assert.equal(one.report, tool.text, one.image);
      const left = tool.text.endsWith('left as it was\n');
      assert.equal(one.outcome, left ? 'left' : 'fixed', one.image);
      assert.deepEqual(one.bytes, left ? null : tool.image, one.image);
    }
    assert.deepEqual([...new Set(shown.map((one) => one.outcome))].sort(), ['fixed', 'left']);
    await page.close();
  });
}

test('served: a new build put in place of the site replaces the one kept, offline too', async (t) => {
  const folder = scratch();
  fs.cpSync(SITE, folder, {recursive: true});
  const server = await serveSite(folder);
  t.after(server.close);
  const page = await openPage(browser, server.url, {serviceWorker: true});
  await activated(page);
  const cacheNames = () => page.evaluate(() => caches.keys());
  const before = await cacheNames();
  // The new build: another page, whose service worker names another cache, as each build's does.
  const edit = (name, pattern, replacement) => {
    const text = fs.readFileSync(path.join(folder, name), 'utf8');
    assert.match(text, pattern);
    fs.writeFileSync(path.join(folder, name), text.replace(pattern, replacement));
  };
  edit('index.html', /<h1>/, '<h1 id="new-build">');
  edit(
    'service-worker.js',
    /^const CACHE = 'casleader-[0-9a-f]+';$/m,
    "const CACHE = 'casleader-new';",
  );
  // The browser looks for a new worker as a page of the site is opened; here it is asked to at
  // once. The new worker fills its cache, drops the old one and takes charge.
  await page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    await registration.update();
    const worker = registration.installing || registration.waiting || registration.active;
    while (worker.state !== 'activated') {
      await new Promise((resolve) => worker.addEventListener('statechange', resolve, {once: true}));
    }
  });
  assert.equal(before.length, 1);
  assert.deepEqual(await cacheNames(), ['casleader-new']);
  await server.close();
  await page.setOfflineMode(true);
  await page.reload();
  assert.ok(await page.$('h1#new-build'), 'the new build, from the cache');
  const demo = fs.readFileSync(path.join(ROOT, 'examples/demo.cas'));
  await runImages(page, writeImages(scratch(), {'demo.cas': demo}));
  const [shown] = await results(page);
  const tool = toolInPlace('demo.cas', demo, []);
  assert.equal(shown.report, tool.text);
  assert.ok(shown.bytes.equals(tool.image));
  await page.close();
});
