// What the reward feed and relayer clients share on the wire: the service address rule, bodies read
// up to a byte limit, JSON decoding, and which error texts of a service the wallet passes on.

import { readResponseBody } from "../app/bounded-body.ts";
import { isLoopbackHost } from "../core/loopback-hosts.ts";

// A service may name its failure, but only in the form of a code: free text could pose as the wallet's own.
const SERVICE_ERROR_CODE = /^[A-Z0-9_]{1,64}$/;
export const MAX_SERVICE_ERROR_MESSAGE = 200;
// Codes the page shows as a fixed text of its own, whoever raised them.
const PAGE_TEXT_CODES: ReadonlySet<string> = new Set(["NETWORK_IDENTITY_REQUIRED"]);

export type FetchImplementation = (input: string, init: RequestInit) => Promise<Response>;

export function platformFetch(): FetchImplementation | undefined {
  const fetchFunction = globalThis.fetch;
  return typeof fetchFunction === "function" ? (input, init) => fetchFunction(input, init) : undefined;
}

export interface NormalisedAddress {
  readonly base: string;
  readonly loopback: boolean;
}

/**
 * The address that request paths are appended to: https, or http on a loopback host, without
 * credentials, query or fragment, and without trailing slashes; otherwise the broken rule.
 */
export function normaliseServiceAddress(value: unknown): NormalisedAddress | "invalid" | "insecure" {
  let url: URL;
  try {
    url = new URL(String(value).trim());
  } catch {
    return "invalid";
  }
  if (url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") return "invalid";
  const loopback = isLoopbackHost(url.hostname);
  if (!(url.protocol === "https:" || (url.protocol === "http:" && loopback))) return "insecure";
  url.search = "";
  url.hash = "";
  url.pathname = url.pathname.replace(/\/+$/, "");
  const written = url.href;
  return { base: written.endsWith("/") ? written.slice(0, -1) : written, loopback };
}

export interface BoundedRequest {
  /** The answer's head; fails when the HTTP operation fails or the bound passes first. */
  readonly response: Promise<Response>;
  /** Holds a later step (reading the body) to the same bound. */
  within<T>(step: Promise<T>): Promise<T>;
  finish(): void;
}

/** One request bounded by `timeoutMs` from start to body, even when the HTTP operation ignores its abort signal. */
export function startBoundedRequest(
  fetchImplementation: FetchImplementation,
  url: string,
  init: RequestInit,
  timeoutMs: number,
  timeoutMessage: string,
): BoundedRequest {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(timeoutMessage)), timeoutMs);
  const aborted = new Promise<never>((_, reject) => {
    controller.signal.addEventListener("abort", () => reject(controller.signal.reason), { once: true });
  });
  aborted.catch(() => undefined);
  const within = <T>(step: Promise<T>) => Promise.race([step, aborted]);
  let response: Promise<Response>;
  try {
    response = within(fetchImplementation(url, { ...init, signal: controller.signal }));
  } catch (failure) {
    response = Promise.reject(failure);
  }
  return { response, within, finish: () => clearTimeout(timer) };
}

export function declaredLengthAbove(response: Response, limit: number): boolean {
  const declared = Number(response.headers.get("content-length") ?? 0);
  return declared > limit;
}

export const TOO_LARGE = Symbol("too large");

class BodyTooLarge extends Error {}

/** The body's bytes, or TOO_LARGE as soon as it passes the limit; read failures are thrown. */
export async function readBodyLimited(response: Response, limit: number): Promise<Uint8Array | typeof TOO_LARGE> {
  try {
    return await readResponseBody(response, limit, () => new BodyTooLarge());
  } catch (failure) {
    if (failure instanceof BodyTooLarge) return TOO_LARGE;
    throw failure;
  }
}

/** UTF-8 (bad sequences replaced, a leading byte order mark dropped), then JSON; throws on bad JSON. */
export function decodeJson(bytes: Uint8Array): unknown {
  return JSON.parse(new TextDecoder("utf-8").decode(bytes));
}

/** The service's `error` text when it is a code the wallet may show, else null. */
export function serviceErrorCode(body: unknown): string | null {
  if (body === null || typeof body !== "object" || Array.isArray(body)) return null;
  const descriptor = Object.getOwnPropertyDescriptor(body, "error");
  const text: unknown = descriptor !== undefined && "value" in descriptor ? descriptor.value : undefined;
  if (typeof text !== "string" || text.length > MAX_SERVICE_ERROR_MESSAGE || !SERVICE_ERROR_CODE.test(text)) return null;
  if (PAGE_TEXT_CODES.has(text)) return null;
  return text;
}

export function failureMessage(failure: unknown): string {
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return String(failure);
}
