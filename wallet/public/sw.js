// The web wallet's service worker: precaches one build's static files, answers them from its cache
// so one build's files are always served together, and waits to take over until a page of its own
// scope asks for it. The build writes BUILD and ASSETS.
const BUILD = "0000000000000000000000000000000000000000000000000000000000000000";
const ASSETS = [];

const ACTIVATE_MESSAGE_TYPE = "QOR_ACTIVATE_UPDATE";
const SCOPE = self.registration.scope;
// Every scope on the origin gets a prefix of its own, so two wallets never delete each other's caches.
const PREFIX = `qor-wallet-${encodeURIComponent(SCOPE)}-`;
const CACHE = PREFIX + BUILD;
const URLS = new Set(ASSETS.map((entry) => new URL(entry, SCOPE).href));

const EXPECTED_TYPES = [
  [/(?:\/|\.html)$/, /^text\/html\s*(?:;|$)/i],
  // Every JavaScript MIME type a browser runs a script under, not only the two common ones.
  [/\.js$/, /^(?:(?:text|application)\/(?:x-)?(?:java|ecma)script|text\/javascript1\.[0-5]|text\/jscript|text\/livescript)\s*(?:;|$)/i],
  [/\.css$/, /^text\/css\s*(?:;|$)/i],
];

function hasExpectedType(url, response) {
  const path = new URL(url).pathname;
  const type = response.headers.get("content-type") ?? "";
  return EXPECTED_TYPES.every(([file, expected]) => !file.test(path) || expected.test(type));
}

self.addEventListener("install", (event) => {
  if (ASSETS.length === 0) return;
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      // "reload" bypasses the HTTP cache, so a stale copy of a file never enters the build's cache.
      await cache.addAll([...URLS].map((url) => new Request(url, { cache: "reload" })));
      // A response that came through a redirect cannot answer a page navigation (the browser fails
      // it), so such a file is stored again as a plain answer with the same body and headers.
      for (const url of URLS) {
        const stored = await cache.match(url);
        // A page, script or stylesheet of the wrong type would break the page this build serves;
        // the install fails instead, and the previous build keeps serving.
        if (!stored || !hasExpectedType(url, stored)) throw new Error(`${url} was not answered as its type`);
        if (!stored.redirected) continue;
        const body = await stored.arrayBuffer();
        await cache.put(url, new Response(body, { status: stored.status, statusText: stored.statusText, headers: stored.headers }));
      }
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name.startsWith(PREFIX) && name !== CACHE).map((name) => caches.delete(name)));
      await self.clients.claim();
    })(),
  );
});

self.addEventListener("message", (event) => {
  const data = event.data;
  if (data === null || typeof data !== "object" || data.type !== ACTIVATE_MESSAGE_TYPE) return;
  const sender = event.source;
  if (!sender || typeof sender.id !== "string" || sender.id === "") return;
  event.waitUntil(
    (async () => {
      const client = await self.clients.get(sender.id);
      if (!client) return;
      let origin;
      try {
        origin = new URL(client.url).origin;
      } catch {
        return;
      }
      if (origin === self.location.origin && client.url.startsWith(SCOPE)) await self.skipWaiting();
    })(),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  url.search = "";
  const key = url.href;
  if (!URLS.has(key)) return;
  event.respondWith(
    caches
      .open(CACHE)
      .then((cache) => cache.match(key))
      .then((cached) => cached ?? fetch(request)),
  );
});
