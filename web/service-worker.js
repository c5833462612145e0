// The service worker of the page served over http(s): keeps the site's files in a cache of their
// own, so that the page opens and fixes images without a network, and can be installed as an app.
// The cache's name holds a hash of the site that assemble.cmake puts in, so that every build of
// the page brings a new worker, which fills its cache afresh and drops the caches of the others.
'use strict';

const CACHE = 'casleader-@@SITE_HASH@@';
// The files of the site, beside this script; the worker's own script the browser keeps itself.
const SITE = ['index.html', 'manifest.webmanifest', 'icon.svg'];

// Takes every file of the site into the cache before this worker is put in charge, from the
// network and not the browser's own cache, which may hold an older build's; and does not wait for
// pages of an older worker to close: a page holds everything it needs once loaded.
self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then(async (cache) => {
        // Every file is fetched before any is kept: a file the site cannot give keeps none.
        const responses = await Promise.all(SITE.map(fromNetwork));
        await Promise.all(responses.map((response, i) => cache.put(SITE[i], response)));
      })
      .then(() => self.skipWaiting()),
  );
});

// The site's file `name` fetched afresh, for the cache; rejects, as addAll would, on a failure or
// a status that is not ok. A redirected response (a host that answers index.html with its folder's
// bare path) is copied into a fresh one: a browser refuses it as the answer to a page's request.
async function fromNetwork(name) {
  const response = await fetch(new Request(name, {cache: 'reload'}));
  if (!response.ok) {
    throw new TypeError(`${name}: the site answers ${response.status} ${response.statusText}`);
  }
  if (!response.redirected) {
    return response;
  }
  const {status, statusText, headers} = response;
  return new Response(response.body, {status, statusText, headers});
}

// Drops the caches of older workers and takes charge of the pages open already.
self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) =>
        Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))),
      )
      .then(() => self.clients.claim()),
  );
});

// The site's own files from the cache; anything else from the network. A page asked for under
// another name of the site's folder (its bare path, say) is index.html when the network fails.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
    return;
  }
  event.respondWith(answer(request));
});

// The answer to `request`: the cached file of that name, else the network's, else for a page
// the cached index.html.
async function answer(request) {
  const cache = await caches.open(CACHE);
  const kept = await cache.match(request, {ignoreSearch: true});
  if (kept !== undefined) {
    return kept;
  }
  try {
    return await fetch(request);
  } catch (error) {
    const page = request.mode === 'navigate' ? await cache.match('index.html') : undefined;
    if (page === undefined) {
      throw error;
    }
    return page;
  }
}
