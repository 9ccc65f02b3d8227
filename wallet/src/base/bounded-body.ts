// Reads a response body as a stream and stops at a byte limit, so no outside answer can make the
// page hold more than it asked for; the stream is released in every case. It imports nothing, so the
// mining worker's bundle can carry it without any page code.

export async function readBoundedBody(body: ReadableStream<Uint8Array>, limit: number, tooLarge: () => Error): Promise<Uint8Array> {
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) {
        await reader.cancel().catch(() => undefined);
        throw tooLarge();
      }
      chunks.push(value);
    }
  } finally {
    reader.releaseLock();
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

/** The body of `response` read up to `limit` bytes; an answer without a body reads as no bytes. */
export async function readResponseBody(response: Response, limit: number, tooLarge: () => Error): Promise<Uint8Array> {
  if (!response.body) return new Uint8Array(0);
  return readBoundedBody(response.body, limit, tooLarge);
}
