// The page's time on one image, in headless Chromium: from the moment the file is chosen (the
// change event of input#images) to the moment its download is ready (its section's outcome set,
// the link in it), measured inside the page. Prints the fastest and the median of RUNS. Given
// the index.html of other builds of the page, times each in turn, run after run, so that a load
// that comes and goes on the machine falls on all of them alike. Then the floor under the page:
// the same File read in a worker alone, as the page's worker reads it (in slices of 1 MiB doubling
// up to 8 MiB, four on their way at once) and one 32 MiB slice at a time, nothing done with them.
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
    document.querySelector('input#images').addEventListener(
      'change',
      () => {
        window.benchChosen = performance.now();
      },
      {capture: true},
    );
    new MutationObserver(() => {
      if (
        window.benchReady === null &&
        document.querySelector('section[data-outcome] a[download]')
      ) {
        window.benchReady = performance.now();
      }
    }).observe(document.body, {subtree: true, childList: true, attributes: true});
  });
  await (await page.$('input#images')).uploadFile(image);
  await waitOrFail(
    page,
    page.waitForFunction(() => window.benchReady !== null, {
      timeout: PATIENCE,
      polling: 'mutation',
    }),
  );
  const took = await page.evaluate(() => window.benchReady - window.benchChosen);
  await page.close();
  return took;
}

// The milliseconds a worker takes to read the File of `image` whole, in slices of `slice` bytes:
// with `inFlight` 0 one at a time through FileReaderSync, else that many on their way at once,
// the first of 1 MiB and each as large as the bytes before it, up to `slice`.
async function timeReadAlone(browser, image, slice, inFlight) {
  const page = await browser.newPage();
  await page.setContent('<input type="file" id="image">');
  await (await page.$('#image')).uploadFile(image);
  const took = await page.evaluate(
    (slice, inFlight) =>
      new Promise((resolve) => {
        const code = `self.onmessage = async (event) => {
      const file = event.data;
      const started = performance.now();
      if (${inFlight} === 0) {
        const reader = new FileReaderSync();
        for (let at = 0; at < file.size; at += ${slice}) {
          reader.readAsArrayBuffer(file.slice(at, at + ${slice}));
        }
      } else {
        const later = [];
        for (let at = 0, size = 0; at < file.size || later.length > 0; at += size) {
          size = Math.min(${slice}, Math.max(1 << 20, at));
          if (at < file.size) {
            later.push(file.slice(at, at + size).arrayBuffer());
          }
          if (later.length === ${inFlight} || at >= file.size) {
            await later.shift();
          }
        }
      }
      self.postMessage(performance.now() - started);
    };`;
        const worker = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
        worker.onmessage = (event) => resolve(event.data);
        worker.postMessage(document.getElementById('image').files[0]);
      }),
    slice,
    inFlight,
  );
  await page.close();
  return took;
}

// `  WHAT, N runs: fastest F ms, median M ms` of the `times`.
function figures(what, times) {
  times.sort((a, b) => a - b);
  return (
    `  ${what}, ${times.length} runs: fastest ${times[0].toFixed(0)} ms, ` +
    `median ${times[Math.floor(times.length / 2)].toFixed(0)} ms`
  );
}

async function main() {
  const image = path.resolve(process.argv[2]);
  const runs = Number(process.argv[3] || 5);
  const pages =
    process.argv.length > 4
      ? process.argv.slice(4).map((page) => [page, `file://${path.resolve(page)}`])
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
      console.log(figures(name, times[at]));
    }
    for (const [what, slice, inFlight] of [
      ['1 to 8 MiB slices, four on their way', 8 << 20, 4],
      ['32 MiB at a time', 32 << 20, 0],
    ]) {
      const reads = [];
      for (let run = 0; run < runs; ++run) {
        reads.push(await timeReadAlone(browser, image, slice, inFlight));
      }
      console.log(figures(`the File read alone in a worker, ${what}`, reads));
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
