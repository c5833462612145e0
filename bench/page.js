// The page's time on one image, in headless Chromium: from the moment the file is chosen (the
// change event of input#images) to the moment its download is ready (its section's outcome set,
// the link in it), measured inside the page. Prints the fastest and the median of RUNS.
//   node bench/page.js IMAGE [RUNS]
'use strict';

const path = require('node:path');
const {launch, fileUrl, openPage, waitOrFail, PATIENCE} = require('../web/test/browser.js');

// The milliseconds the page takes on `image`, from its choice to its download ready.
async function timeOne(browser, image) {
  const page = await openPage(browser, fileUrl());
  await page.evaluate(() => {
    window.benchChosen = null;
    window.benchReady = null;
    document.querySelector('input#images').addEventListener('change', () => {
      window.benchChosen = performance.now();
    }, {capture: true});
    new MutationObserver(() => {
      if (window.benchReady === null && document.querySelector('section[data-outcome] a[download]')) {
        window.benchReady = performance.now();
      }
    }).observe(document.body, {subtree: true, childList: true, attributes: true});
  });
  await (await page.$('input#images')).uploadFile(image);
  await waitOrFail(page, page.waitForFunction(() => window.benchReady !== null,
                                              {timeout: PATIENCE, polling: 'mutation'}));
  const took = await page.evaluate(() => window.benchReady - window.benchChosen);
  await page.close();
  return took;
}

async function main() {
  const image = path.resolve(process.argv[2]);
  const runs = Number(process.argv[3] || 5);
  const browser = await launch();
  try {
    const times = [];
    for (let run = 0; run < runs; ++run) {
      times.push(await timeOne(browser, image));
    }
    times.sort((a, b) => a - b);
    console.log(`  page, ${runs} runs: fastest ${times[0].toFixed(0)} ms, ` +
                `median ${times[Math.floor(runs / 2)].toFixed(0)} ms`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
