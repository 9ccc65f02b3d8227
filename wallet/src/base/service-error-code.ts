// Which `error` text of a service's failure answer the page passes on: only one in the form of a
// code. Free text could pose as the wallet's own, and a code the page answers with a fixed text of
// its own (the update request) would let a service speak in the wallet's name.

const SERVICE_ERROR_CODE = /^[A-Z0-9_]{1,64}$/;
export const MAX_SERVICE_ERROR_MESSAGE = 200;
const PAGE_TEXT_CODES: ReadonlySet<string> = new Set(["NETWORK_IDENTITY_REQUIRED"]);

/** The body's own `error` data member when it is a code the page may show, else null. */
export function serviceErrorCode(body: unknown): string | null {
  if (body === null || typeof body !== "object" || Array.isArray(body)) return null;
  const descriptor = Object.getOwnPropertyDescriptor(body, "error");
  const text: unknown = descriptor !== undefined && "value" in descriptor ? descriptor.value : undefined;
  if (typeof text !== "string" || text.length > MAX_SERVICE_ERROR_MESSAGE || !SERVICE_ERROR_CODE.test(text)) return null;
  if (PAGE_TEXT_CODES.has(text)) return null;
  return text;
}
