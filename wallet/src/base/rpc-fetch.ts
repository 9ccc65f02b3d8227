// How the wallet's provider reaches the node: one fetch per request whose time-out also covers the
// answer's body, so a node that sends its headers and then drips (or stalls) cannot hold a call open.
import { makeError, type FetchGetUrlFunc } from "ethers";

/** A request function for `FetchRequest.getUrlFunc`; `fetchImpl` is the page's own `fetch` by default. */
export function createRpcGetUrl(fetchImpl: typeof fetch = (input, init) => fetch(input, init)): FetchGetUrlFunc {
  return async (request, signal) => {
    if (signal?.cancelled) throw makeError("request cancelled before sending", "CANCELLED");
    const controller = new AbortController();
    let failure: Error | null = null;
    const timer = setTimeout(() => {
      failure = makeError("request timeout", "TIMEOUT");
      controller.abort();
    }, request.timeout);
    signal?.addListener(() => {
      failure = makeError("request cancelled", "CANCELLED");
      controller.abort();
    });
    try {
      const response = await fetchImpl(request.url, {
        method: request.method,
        headers: new Headers(Array.from(request)),
        body: request.body === null ? undefined : new Uint8Array(request.body),
        signal: controller.signal,
      });
      const headers: Record<string, string> = {};
      response.headers.forEach((value, key) => {
        headers[key.toLowerCase()] = value;
      });
      const body = new Uint8Array(await response.arrayBuffer());
      return { statusCode: response.status, statusMessage: response.statusText, headers, body };
    } catch (error) {
      throw failure ?? error;
    } finally {
      clearTimeout(timer);
    }
  };
}
