// The page served over http(s), as from a web site: installable (its manifest sound, its service
// worker in charge), and, reloaded once the site is gone from the network, still fixing images
// as the native tool does.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');

const {
  ROOT,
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

test("served: installable; reloaded with no network, the tool's images and reports", async () => {
  const server = await serveSite();
  const page = await openPage(browser, server.url, {serviceWorker: true});
  const session = await page.createCDPSession();
  const manifest = await session.send('Page.getAppManifest');
  assert.equal(manifest.url, new URL('manifest.webmanifest', server.url).href);
  assert.deepEqual(manifest.errors, []);
  assert.equal(manifest.manifest.startUrl, server.url);
  assert.deepEqual((await session.send('Page.getInstallabilityErrors')).installabilityErrors, []);
  // The service worker has taken the site into its cache once it is activated.
  const state = await page.evaluate(async () => {
    const {active} = await navigator.serviceWorker.ready;
    while (active.state !== 'activated') {
      await new Promise((resolve) => active.addEventListener('statechange', resolve, {once: true}));
    }
    return {script: active.scriptURL, state: active.state};
  });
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
