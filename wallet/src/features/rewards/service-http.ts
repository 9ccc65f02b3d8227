// What the reward feed and relayer clients share on the wire: the service address rule, one bounded
// JSON exchange (bodies read up to a byte limit, JSON decoding), and which error texts of a service
// the wallet passes on (the page's one rule for every service).

import { readResponseBody } from "../../base/bounded-body.ts";
import { isLoopbackHost } from "../../base/loopback-hosts.ts";
import { serviceErrorCode } from "../../base/service-error-code.ts";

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

interface BoundedRequest {
  /** The answer's head; fails when the HTTP operation fails or the bound passes first. */
  readonly response: Promise<Response>;
  /** Holds a later step (reading the body) to the same bound. */
  within<T>(step: Promise<T>): Promise<T>;
  finish(): void;
}

/** One request bounded by `timeoutMs` from start to body, even when the HTTP operation ignores its abort signal. */
function startBoundedRequest(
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

function declaredLengthAbove(response: Response, limit: number): boolean {
  const declared = Number(response.headers.get("content-length") ?? 0);
  return declared > limit;
}

const TOO_LARGE = Symbol("too large");

class BodyTooLarge extends Error {}

/** The body's bytes, or TOO_LARGE as soon as it passes the limit; read failures are thrown. */
async function readBodyLimited(response: Response, limit: number): Promise<Uint8Array | typeof TOO_LARGE> {
  try {
    return await readResponseBody(response, limit, () => new BodyTooLarge());
  } catch (failure) {
    if (failure instanceof BodyTooLarge) return TOO_LARGE;
    throw failure;
  }
}

/** UTF-8 (bad sequences replaced, a leading byte order mark dropped), then JSON; throws on bad JSON. */
function decodeJson(bytes: Uint8Array): unknown {
  return JSON.parse(new TextDecoder("utf-8").decode(bytes));
}

function failureMessage(failure: unknown): string {
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return String(failure);
}

/** The codes one client reports an exchange's failures under. */
export interface ServiceFailureCodes {
  readonly unreachable: string;
  readonly tooLarge: string;
  readonly invalidResponse: string;
  /** Followed by the HTTP status when the service names no code of its own. */
  readonly httpPrefix: string;
  /** The code a failed body read is reported under; without one the read failure passes on as it is. */
  readonly readFailed?: string;
}

export interface ServiceExchange {
  readonly fetchImplementation: FetchImplementation;
  readonly url: string;
  readonly init: RequestInit;
  readonly timeoutMs: number;
  readonly timeoutMessage: string;
  readonly limit: number;
  readonly codes: ServiceFailureCodes;
  /** Throws the client's own error for a code. */
  readonly fail: (code: string, message?: string) => never;
}

/** One request, bounded in time and size, whose answer is JSON; a status outside 2xx fails with the service's code. */
export async function exchangeJson({ fetchImplementation, url, init, timeoutMs, timeoutMessage, limit, codes, fail }: ServiceExchange): Promise<unknown> {
  const request = startBoundedRequest(fetchImplementation, url, init, timeoutMs, timeoutMessage);
  try {
    let response: Response;
    try {
      response = await request.response;
    } catch (failure) {
      return fail(codes.unreachable, failureMessage(failure));
    }
    if (declaredLengthAbove(response, limit)) {
      // Refused unread, the body is released rather than left streaming with no bound.
      void response.body?.cancel().catch(() => undefined);
      return fail(codes.tooLarge);
    }
    let bytes: Uint8Array | typeof TOO_LARGE;
    try {
      bytes = await request.within(readBodyLimited(response, limit));
    } catch (failure) {
      if (codes.readFailed === undefined) throw failure;
      return fail(codes.readFailed, failureMessage(failure));
    }
    if (bytes === TOO_LARGE) return fail(codes.tooLarge);
    let body: unknown;
    try {
      body = decodeJson(bytes);
    } catch {
      return fail(codes.invalidResponse);
    }
    if (response.status < 200 || response.status > 299) return fail(serviceErrorCode(body) ?? `${codes.httpPrefix}${response.status}`);
    return body;
  } finally {
    request.finish();
  }
}
