// One GET of an outside service under the rules both the catalog and the NFT assets follow: no
// redirects, no credentials, no cache, one deadline for the whole exchange, a body read as a
// stream and cut off at its limit, and the stream released whatever happens.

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
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  const readBody: ReadBody = async (limit, tooLargeText) => {
    const chunks: Uint8Array[] = [];
    let total = 0;
    if (response?.body) {
      reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        total += value.byteLength;
        if (total > limit) {
          await reader.cancel().catch(() => undefined);
          throw new Error(tooLargeText);
        }
        chunks.push(value);
      }
    }
    const bytes = new Uint8Array(total);
    let offset = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, offset);
      offset += chunk.byteLength;
    }
    return bytes;
  };
  try {
    response = await fetchFn(address, { method: "GET", redirect: "error", credentials: "omit", cache: "no-store", signal: abort.signal });
    return await use(response, readBody);
  } finally {
    clearTimeout(timer);
    if (reader !== null) (reader as ReadableStreamDefaultReader<Uint8Array>).releaseLock();
    else if (response?.body && !response.bodyUsed) await response.body.cancel().catch(() => undefined);
  }
}
