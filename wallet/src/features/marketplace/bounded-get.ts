// One GET of an outside service under the rules both the catalog and the NFT assets follow: no
// redirects, no credentials, no cache, one deadline for the whole exchange, a body read as a
// stream and cut off at its limit, and the stream released whatever happens.

import { readBoundedBody } from "../../base/bounded-body.ts";

export type ReadBody = (limit: number, tooLargeText: string) => Promise<Uint8Array>;

export async function boundedGet<T>(
  fetchFn: typeof fetch,
  address: string,
  timeoutMs: number,
  use: (response: Response, readBody: ReadBody) => Promise<T>,
): Promise<T> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new DOMException("The request timed out", "TimeoutError")), timeoutMs);
  let response: Response | null = null;
  let bodyRead = false;
  const readBody: ReadBody = async (limit, tooLargeText) => {
    bodyRead = true;
    if (!response?.body) return new Uint8Array(0);
    return readBoundedBody(response.body, limit, () => new Error(tooLargeText));
  };
  try {
    response = await fetchFn(address, { method: "GET", redirect: "error", credentials: "omit", cache: "no-store", signal: abort.signal });
    return await use(response, readBody);
  } finally {
    clearTimeout(timer);
    // A body never read (a refused status or type) is cancelled, not left open.
    if (!bodyRead && response?.body && !response.bodyUsed) await response.body.cancel().catch(() => undefined);
  }
}
