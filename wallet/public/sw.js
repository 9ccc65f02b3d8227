// The web wallet's service worker: precaches one build's static files, answers them from its cache
// so one build's files are always served together, and waits to take over until a page of its own
// scope asks for it. The build writes BUILD, ASSETS, the SHA-256 of each listed file (DIGESTS) and
// the type it is served with (TYPES); no byte reaches a page unless it matches its digest, and no
// header but the worker's own goes with it.
const BUILD = "0000000000000000000000000000000000000000000000000000000000000000";
const ASSETS = [];
const DIGESTS = {};
const TYPES = {};

const ACTIVATE_MESSAGE_TYPE = "QOR_ACTIVATE_UPDATE";
const SCOPE = self.registration.scope;
const PREFIX = `qor-wallet-${encodeURIComponent(SCOPE)}-`;
const CACHE = PREFIX + BUILD;
const URLS = new Set(ASSETS.map((entry) => new URL(entry, SCOPE).href));
const DIGEST_OF = new Map(ASSETS.map((entry) => [new URL(entry, SCOPE).href, DIGESTS[entry]]));
const TYPE_OF = new Map(ASSETS.map((entry) => [new URL(entry, SCOPE).href, TYPES[entry]]));
// "-" is never escaped in PREFIX, so another scope's prefix may begin with this one's
// ("/a/" and "/a/-x/"); only an exact build name after the prefix is a cache of this scope.
const BUILD_NAME = /^[0-9a-f]{64}$/;

// Any page of the origin can write this cache, headers included, and a stored header would act on
// every later visit (a refresh to another site, a download, a sandbox, a page shown as text, a frame
// let in). So every answer for a listed file carries these and its recorded type, nothing else:
// the serving site's two framing rules, and no guessing at a type beside the recorded one.
const OWN_HEADERS = Object.freeze({
  "content-security-policy": "frame-ancestors 'none'",
  "x-frame-options": "DENY",
  "x-content-type-options": "nosniff",
});

// The network types accepted for a recorded type; a file of another kind is served under its
// recorded type whatever the server called it.
const NETWORK_TYPES = new Map([
  ["text/html", /^text\/html\s*(?:;|$)/i],
  // Every JavaScript MIME type a browser runs a script under, not only the two common ones.
  ["text/javascript", /^(?:(?:text|application)\/(?:x-)?(?:java|ecma)script|text\/javascript1\.[0-5]|text\/jscript|text\/livescript)\s*(?:;|$)/i],
  ["text/css", /^text\/css\s*(?:;|$)/i],
]);

function hasExpectedType(url, response) {
  const recorded = (TYPE_OF.get(url) ?? "").split(";")[0].trim().toLowerCase();
  const accepted = NETWORK_TYPES.get(recorded);
  return accepted === undefined || accepted.test(response.headers.get("content-type") ?? "");
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * A new answer of the bytes alone when they are this build's file at `url`, else null: its status
 * and headers are the worker's own, never the given answer's. It also drops a redirect, which a page
 * navigation would refuse.
 */
async function verified(url, response) {
  if (!response || !response.ok) return null;
  const expected = DIGEST_OF.get(url);
  const type = TYPE_OF.get(url);
  if (typeof expected !== "string" || typeof type !== "string") return null;
  const body = await response.arrayBuffer();
  if ((await sha256Hex(body)) !== expected) return null;
  return new Response(body, { status: 200, headers: { ...OWN_HEADERS, "content-type": type } });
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
      // What is stored is the worker's own answer, not the server's headers.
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
// dropped and fetched again, and served only when the network gives this build's bytes. A stored
// Vary header must not hide the entry either, or every visit would go to the network.
async function answerListed(request, key) {
  const cache = await caches.open(CACHE);
  const cached = await cache.match(key, { ignoreVary: true });
  if (cached) {
    const answer = await verified(key, cached);
    if (answer !== null) return answer;
    await cache.delete(key, { ignoreVary: true });
    const fresh = await fetchVerified(key);
    if (fresh === null) return Response.error();
    await cache.put(key, fresh.clone());
    return fresh;
  }
  // Not cached: the address as requested, query included; its answer is not stored. A navigation's
  // own request would hand back a redirect unfollowed, which no check can pass.
  const response = await fetch(request.url);
  const answer = hasExpectedType(key, response) ? await verified(key, response) : null;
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
