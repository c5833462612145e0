// The page's time on one image, in headless Chromium: from the moment the file is chosen (the
// change event of input#images) to the moment its download is ready (its section's outcome set,
// the link in it), measured inside the page. Prints the fastest and the median of RUNS. Given
// the index.html of other builds of the page, times each in turn, run after run, so that a load
// that comes and goes on the machine falls on all of them alike.
//   node bench/page.js IMAGE [RUNS [PAGE...]]
'use strict';

const path = require('node:path');
const {launch, fileUrl, openPage, waitOrFail, PATIENCE} = require('../web/test/browser.js');

// The milliseconds the page takes on `image`, from its choice to its download ready.
async function timeOne(browser, image, url) {
  const page = await openPage(browser, url);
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
  const pages = process.argv.length > 4
                    ? process.argv.slice(4).map((page) => [page, 'file://' + path.resolve(page)])
                    : [['page', fileUrl()]];
  const browser = await launch();
  try {
    const times = pages.map(() => []);
    for (let run = 0; run < runs; ++run) {
      for (const [at, [, url]] of pages.entries()) {
        times[at].push(await timeOne(browser, image, url));
      }
    }
    for (const [at, [name]] of pages.entries()) {
      times[at].sort((a, b) => a - b);
      console.log(`  ${name}, ${runs} runs: fastest ${times[at][0].toFixed(0)} ms, ` +
                  `median ${times[at][Math.floor(runs / 2)].toFixed(0)} ms`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
