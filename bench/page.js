// The page on one image, in headless Chromium: the time from the moment the file is chosen (the
// change event of input#images) to the moment its closing line is shown and a frame is painted
// after it, measured inside the page; the longest task on the page's main thread in that time;
// and the browser's peak memory in that time over its memory just before. Prints the fastest and
// the median of RUNS. Given the index.html of other builds of the page, times each in turn, run
// after run, so that a load that comes and goes on the machine falls on all of them alike. Then
// the floor under the page: the same File read in a worker alone, as the page's worker reads it
// (in slices of 1 MiB doubling up to 8 MiB, four on their way at once) and one 32 MiB slice at a
// time, nothing done with them.
//   node bench/page.js IMAGE [RUNS [PAGE...]]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {launch, fileUrl, openPage, waitOrFail, PATIENCE} = require('../web/test/browser.js');

// How often the browser's memory is read while the page works, in milliseconds.
const SAMPLE_EVERY = 20;

// The resident memory, in bytes, of the process `pid` and all its children, read from /proc.
function treeMemory(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) {
      continue;
    }
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch (_error) {
      continue; // ended since the folder was read
    }
    // The parent is the second field after the name, which is in parentheses and may hold any.
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    children.set(parent, [...(children.get(parent) || []), Number(entry)]);
  }
  let bytes = 0;
  for (const todo = [pid]; todo.length > 0; ) {
    const at = todo.pop();
    try {
      const status = fs.readFileSync(`/proc/${at}/status`, 'utf8');
      bytes += Number((/^VmRSS:\s+(\d+) kB$/m.exec(status) || [0, 0])[1]) * 1024;
    } catch (_error) {
      // ended since
    }
    todo.push(...(children.get(at) || []));
  }
  return bytes;
}

// What the page does with `image`: {took, longest, memory}: the milliseconds from its choice to
// its closing line shown and painted, the longest main-thread task in them (0 when none took
// over 50 ms, the least the browser reports), and the browser's peak memory over its idle memory
// in bytes.
async function timeOne(browser, image, url) {
  const page = await openPage(browser, url);
  await page.evaluate(() => {
    window.benchChosen = null;
    window.benchShown = null;
    window.benchPainted = null;
    window.benchTasks = [];
    const tasks = new PerformanceObserver((list) => window.benchTasks.push(...list.getEntries()));
    tasks.observe({type: 'longtask'});
    window.benchTaskObserver = tasks;
    document.querySelector('input#images').addEventListener(
      'change',
      () => {
        window.benchChosen = performance.now();
      },
      {capture: true},
    );
    // A page older than its .closing element (none in its style) shows the closing line as the
    // last line of its report, once the report is no longer hidden.
    const closingStyled = [...document.styleSheets].some((sheet) =>
      [...sheet.cssRules].some((rule) => /\.closing\b/.test(rule.selectorText || '')),
    );
    const shown = (section) =>
      section.querySelector('.closing') !== null ||
      (!closingStyled && section.querySelector('pre.report:not([hidden])') !== null);
    const observer = new MutationObserver(() => {
      const section = document.querySelector('section[data-outcome]');
      if (window.benchShown !== null || section === null || !shown(section)) {
        return;
      }
      window.benchShown = performance.now();
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => {
          window.benchPainted = performance.now();
        }),
      );
    });
    observer.observe(document.body, {subtree: true, childList: true, attributes: true});
  });
  const pid = browser.process().pid;
  // The memory of the browser at rest, with the page open, before the image is chosen.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const idle = treeMemory(pid);
  let peak = idle;
  const sampler = setInterval(() => {
    peak = Math.max(peak, treeMemory(pid));
  }, SAMPLE_EVERY);
  try {
    await (await page.$('input#images')).uploadFile(image);
    await waitOrFail(
      page,
      page.waitForFunction(() => window.benchPainted !== null, {
        timeout: PATIENCE,
        polling: 100,
      }),
    );
  } finally {
    clearInterval(sampler);
  }
  const {took, longest} = await page.evaluate(() => {
    window.benchTasks.push(...window.benchTaskObserver.takeRecords());
    const during = window.benchTasks.filter(
      (task) =>
        task.startTime + task.duration > window.benchChosen && task.startTime < window.benchPainted,
    );
    return {
      took: window.benchPainted - window.benchChosen,
      longest: Math.max(0, ...during.map((task) => task.duration)),
    };
  });
  await page.close();
  return {took, longest, memory: peak - idle};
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

// The median of `values`.
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// `  WHAT, N runs: fastest F ms, median M ms` of the `times`.
function figures(what, times) {
  return (
    `  ${what}, ${times.length} runs: fastest ${Math.min(...times).toFixed(0)} ms, ` +
    `median ${median(times).toFixed(0)} ms`
  );
}

// The figures of a page's `runs` ({took, longest, memory}): its times, then the medians of its
// longest task and of its memory over idle, with the largest of each.
function pageFigures(what, runs) {
  const tasks = runs.map((run) => run.longest);
  const memory = runs.map((run) => run.memory / (1 << 20));
  return (
    `${figures(
      `${what}, to its closing line shown and painted`,
      runs.map((run) => run.took),
    )}\n` +
    `    longest main-thread task: median ${median(tasks).toFixed(0)} ms, ` +
    `largest ${Math.max(...tasks).toFixed(0)} ms\n` +
    `    browser's peak memory over idle: median ${median(memory).toFixed(0)} MiB, ` +
    `largest ${Math.max(...memory).toFixed(0)} MiB`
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
    const measured = pages.map(() => []);
    for (let run = 0; run < runs; ++run) {
      for (const [at, [, url]] of pages.entries()) {
        measured[at].push(await timeOne(browser, image, url));
      }
    }
    for (const [at, [name]] of pages.entries()) {
      console.log(pageFigures(name, measured[at]));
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
