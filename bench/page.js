// The page on one image, or on a batch of images chosen at once, in headless Chromium: the time
// from the moment the files are chosen (the change event of input#images) to the moment the last
// closing line is shown and a frame is painted after it, measured inside the page; the longest
// task on the page's main thread in that time; the browser's peak memory in that time over its
// memory just before; and what the browser and the page hold once the images are done, and once
// their results are cleared. Prints the fastest and the median of RUNS. Given the index.html of
// other builds of the page, times each in turn, run after run, so that a load that comes and goes
// on the machine falls on all of them alike. Each page is timed opened from disk and served on the
// loopback, where it keeps new images in files (Blobs from disk). Before each run, what was written
// before is put on disk (sync), as before each run of the native tool. Then, for one image, the
// floor under the page: the
// same File read in a worker alone, as the page's worker reads it (in slices of 1 MiB doubling up
// to 8 MiB, four on their way at once) and one 32 MiB slice at a time, nothing done with them.
//   node bench/page.js IMAGE [RUNS [PAGE...]]
//   node bench/page.js --batch FOLDER [RUNS [PAGE...]]    every .cas file of FOLDER at once
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {launch, serveSite, SITE, openPage, waitOrFail, PATIENCE} = require('../web/test/browser.js');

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

// The browser's memory and the page's once settled: {memory (the browser's resident memory over
// `idle`), heap (the page's JavaScript heap in use), nodes (its DOM nodes)}, read after pauses of
// `settle` ms and two rounds of garbage collection (the nodes the first lets go, the second takes).
async function settled(page, pid, idle, settle = 1000) {
  const pause = () => new Promise((resolve) => setTimeout(resolve, settle));
  await pause();
  const session = await page.createCDPSession();
  // The page's workers, nested ones too, collect their garbage as well: an idle worker may hold
  // Blobs no longer reachable for a long time, as nothing makes it collect.
  for (let round = 0; round < 2; ++round) {
    for (const one of [session, ...page.workers().map((worker) => worker.client)]) {
      await one.send('HeapProfiler.collectGarbage');
    }
    await pause();
  }
  const {usedSize} = await session.send('Runtime.getHeapUsage');
  const {nodes} = await session.send('Memory.getDOMCounters');
  await session.detach();
  return {memory: treeMemory(pid) - idle, heap: usedSize, nodes};
}

// What the page does with the files `images`, chosen at once: {took (ms to the last closing line
// shown and painted), longest (its longest main-thread task, 0 for none over 50 ms), memory (peak
// over idle), done and cleared (as settled gives them), failed (how many)}.
async function timeOne(browser, images, url) {
  const page = await openPage(browser, url);
  await page.evaluate((count) => {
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
    // An image is shown once its .closing line is in (on an older page, its report shown, whose
    // last line it is) or it has failed with none: counted from the changes themselves, as looking
    // through every section at each change would be work of its own for a long batch.
    const closingStyled = [...document.styleSheets].some((sheet) =>
      [...sheet.cssRules].some((rule) => /\.closing\b/.test(rule.selectorText || '')),
    );
    const done = new Set();
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const section = record.target.closest?.('section[data-image]');
        if (!section) {
          continue;
        }
        const closed = [...record.addedNodes].some((node) => node.classList?.contains('closing'));
        const failed =
          record.attributeName === 'data-outcome' && section.dataset.outcome === 'failed';
        const reportShown =
          !closingStyled && record.attributeName === 'hidden' && !record.target.hidden;
        if (closed || failed || reportShown) {
          done.add(section);
        }
      }
      if (window.benchShown !== null || done.size < count) {
        return;
      }
      window.benchShown = performance.now();
      observer.disconnect();
      done.clear(); // else the sections stay held here once their results are cleared
      requestAnimationFrame(() =>
        setTimeout(() => {
          window.benchPainted = performance.now();
        }),
      );
    });
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-outcome', 'hidden'],
    });
  }, images.length);
  const pid = browser.process().pid;
  // The memory of the browser at rest, with the page open, before the images are chosen.
  const idle = (await settled(page, pid, 0, 250)).memory;
  let peak = idle;
  const sampler = setInterval(() => {
    peak = Math.max(peak, treeMemory(pid));
  }, SAMPLE_EVERY);
  // What the tools wrote before is on disk, as the native tool's runs have it (bench/web).
  execFileSync('sync');
  try {
    await (await page.$('input#images')).uploadFile(...images);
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
  // A task is counted from the choice on: the one that hands the page its files starts before,
  // while the browser makes the list of files chosen, which for thousands of files is a task of
  // its own before any of the page's code runs.
  const {took, longest} = await page.evaluate(() => {
    window.benchTasks.push(...window.benchTaskObserver.takeRecords());
    const lengths = window.benchTasks.map(
      (task) =>
        Math.min(task.startTime + task.duration, window.benchPainted) -
        Math.max(task.startTime, window.benchChosen),
    );
    return {
      took: window.benchPainted - window.benchChosen,
      longest: Math.max(0, ...lengths),
    };
  });
  // Every image done (its new image kept, or not), which may come after its closing line.
  await page.waitForFunction(
    (count) => document.querySelectorAll('section[data-outcome]').length === count,
    {timeout: PATIENCE, polling: 100},
    images.length,
  );
  const failed = await page.$$eval('section[data-outcome="failed"]', (all) => all.length);
  const done = await settled(page, pid, idle);
  // A page older than its batches has no button to clear them: its figure is left out.
  const clear = await page.$$eval('.batch > button', (buttons) => {
    for (const button of buttons) {
      button.click();
    }
    return buttons.length;
  });
  const cleared = clear > 0 ? await settled(page, pid, idle) : null;
  await page.close();
  return {took, longest, memory: peak - idle, done, cleared, failed};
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

// `what` of `runs`, each given in MiB by `of(run)`: the median and the largest.
function mebibytes(what, runs, of) {
  const values = runs.map((run) => of(run) / (1 << 20));
  return `${what}: median ${median(values).toFixed(0)} MiB, largest ${Math.max(...values).toFixed(0)} MiB`;
}

// The figures of a page's `runs` of `count` images ({took, longest, memory, done, cleared}): its
// times, then the medians of its longest task and of its memory over idle, with the largest of
// each, and what is held once done and once cleared (for many images, per image too).
function pageFigures(what, runs, count) {
  const tasks = runs.map((run) => run.longest);
  const failed = Math.max(...runs.map((run) => run.failed));
  const lines = [
    figures(
      `${what}, to ${count === 1 ? 'its' : 'the last'} closing line shown and painted`,
      runs.map((run) => run.took),
    ),
    `    longest main-thread task: median ${median(tasks).toFixed(0)} ms, ` +
      `largest ${Math.max(...tasks).toFixed(0)} ms`,
    `    ${mebibytes("browser's peak memory over idle", runs, (run) => run.memory)}`,
  ];
  for (const [when, of] of [
    ['done', (run) => run.done],
    ['cleared', (run) => run.cleared],
  ]) {
    if (runs.some((run) => of(run) === null)) {
      continue;
    }
    const held = runs.map(of);
    const each =
      count === 1
        ? ''
        : `; per image ${(median(held.map((one) => one.memory)) / count / 1024).toFixed(1)} KiB`;
    lines.push(
      `    ${mebibytes(`once ${when}, the browser's memory over idle`, held, (one) => one.memory)}${each}`,
      `      the page's heap ${(median(held.map((one) => one.heap)) / (1 << 20)).toFixed(1)} MiB, ` +
        `its DOM nodes ${median(held.map((one) => one.nodes)).toLocaleString('en')} (medians)`,
    );
  }
  if (failed > 0) {
    lines.push(`    FAILED: ${failed} of ${count} in a run (the figures are not of a fix)`);
  }
  return lines.join('\n');
}

async function main() {
  const batch = process.argv[2] === '--batch';
  const args = process.argv.slice(batch ? 3 : 2);
  const chosen = path.resolve(args[0]);
  const images = batch
    ? fs
        .readdirSync(chosen)
        .filter((name) => /\.cas$/i.test(name))
        .sort()
        .map((name) => path.join(chosen, name))
    : [chosen];
  const runs = Number(args[1] || 5);
  // Each page opened from disk, and served from its folder (where it keeps new images in files).
  const sites = [];
  const pages = [];
  for (const index of args.length > 2 ? args.slice(2) : [path.join(SITE, 'index.html')]) {
    const name = args.length > 2 ? index : 'page';
    const site = await serveSite(path.dirname(path.resolve(index)));
    sites.push(site);
    pages.push([`${name}, opened from disk`, `file://${path.resolve(index)}`]);
    pages.push([`${name}, served`, site.url]);
  }
  const browser = await launch();
  try {
    const measured = pages.map(() => []);
    for (let run = 0; run < runs; ++run) {
      for (const [at, [, url]] of pages.entries()) {
        measured[at].push(await timeOne(browser, images, url));
      }
    }
    for (const [at, [name]] of pages.entries()) {
      console.log(pageFigures(name, measured[at], images.length));
    }
    if (batch) {
      return;
    }
    for (const [what, slice, inFlight] of [
      ['1 to 8 MiB slices, four on their way', 8 << 20, 4],
      ['32 MiB at a time', 32 << 20, 0],
    ]) {
      const reads = [];
      for (let run = 0; run < runs; ++run) {
        reads.push(await timeReadAlone(browser, chosen, slice, inFlight));
      }
      console.log(figures(`the File read alone in a worker, ${what}`, reads));
    }
  } finally {
    await browser.close();
    for (const site of sites) {
      await site.close();
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
