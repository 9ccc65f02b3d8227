// The web wallet's service worker: precaches one build's static files, answers them from its cache
// so one build's files are always served together, and waits to take over until a page of its own
// scope asks for it. The build writes BUILD, ASSETS and the SHA-256 of each listed file (DIGESTS);
// no byte reaches a page unless it matches its digest.
const BUILD = "0000000000000000000000000000000000000000000000000000000000000000";
const ASSETS = [];
const DIGESTS = {};

const ACTIVATE_MESSAGE_TYPE = "QOR_ACTIVATE_UPDATE";
const SCOPE = self.registration.scope;
const PREFIX = `qor-wallet-${encodeURIComponent(SCOPE)}-`;
const CACHE = PREFIX + BUILD;
const URLS = new Set(ASSETS.map((entry) => new URL(entry, SCOPE).href));
const DIGEST_OF = new Map(ASSETS.map((entry) => [new URL(entry, SCOPE).href, DIGESTS[entry]]));
// "-" is never escaped in PREFIX, so another scope's prefix may begin with this one's
// ("/a/" and "/a/-x/"); only an exact build name after the prefix is a cache of this scope.
const BUILD_NAME = /^[0-9a-f]{64}$/;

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

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * The answer rebuilt from its bytes when they are this build's file at `url`, else null. A rebuilt
 * answer also drops a redirect, which a page navigation would refuse.
 */
async function verified(url, response) {
  if (!response || !response.ok) return null;
  const expected = DIGEST_OF.get(url);
  if (typeof expected !== "string") return null;
  const body = await response.arrayBuffer();
  if ((await sha256Hex(body)) !== expected) return null;
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

// The listed file from the network, bypassing the HTTP cache, or null when it is not this build's.
async function fetchVerified(url) {
  try {
    const response = await fetch(new Request(url, { cache: "reload" }));
    if (!hasExpectedType(url, response)) return null;
    return await verified(url, response);
  } catch {
    return null;
  }
}

self.addEventListener("install", (event) => {
  if (ASSETS.length === 0) return;
  event.waitUntil(
    (async () => {
      // Every file is fetched and checked before anything is stored: a half-deployed release (this
      // worker beside another build's page) fails the install, and the previous build keeps serving.
      const answers = await Promise.all(
        [...URLS].map(async (url) => {
          const answer = await fetchVerified(url);
          if (answer === null) throw new Error(`${url} is not this build's file`);
          return [url, answer];
        }),
      );
      const cache = await caches.open(CACHE);
      await Promise.all(answers.map(([url, answer]) => cache.put(url, answer)));
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      const stale = names.filter((name) => name !== CACHE && name.startsWith(PREFIX) && BUILD_NAME.test(name.slice(PREFIX.length)));
      await Promise.all(stale.map((name) => caches.delete(name)));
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

// Any page of the origin can write this cache; an entry that no longer matches its digest is
// dropped and fetched again, and served only when the network gives this build's bytes.
async function answerListed(request, key) {
  const cache = await caches.open(CACHE);
  const cached = await cache.match(key);
  if (cached) {
    const answer = await verified(key, cached);
    if (answer !== null) return answer;
    await cache.delete(key);
    const fresh = await fetchVerified(key);
    if (fresh === null) return Response.error();
    await cache.put(key, fresh.clone());
    return fresh;
  }
  // Not cached: the address as requested, query included; its answer is not stored. A navigation's
  // own request would hand back a redirect unfollowed, which no check can pass.
  const answer = await verified(key, await fetch(request.url));
  return answer ?? Response.error();
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  url.search = "";
  const key = url.href;
  if (!URLS.has(key)) return;
  event.respondWith(answerListed(request, key));
});
