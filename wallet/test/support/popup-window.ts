// A wallet popup and its opener for session tests: the opener records what it is sent, the popup
// dispatches messages as a browser would (with source and origin), and visibility can change.
export interface PostedMessage {
  readonly data: Record<string, unknown>;
  readonly targetOrigin: string;
}

export class FakeOpener {
  closed = false;
  readonly posted: PostedMessage[] = [];
  failPosts = false;

  postMessage(data: unknown, targetOrigin: string): void {
    if (this.failPosts) throw new DOMException("gone", "DataCloneError");
    this.posted.push({ data: structuredClone(data) as Record<string, unknown>, targetOrigin });
  }

  types(): string[] {
    return this.posted.map((message) => message.data.type as string);
  }
}

class FakeDocument extends EventTarget {
  hidden = false;

  get visibilityState(): DocumentVisibilityState {
    return this.hidden ? "hidden" : "visible";
  }

  hide(): void {
    this.hidden = true;
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

export class FakePopup extends EventTarget {
  readonly document = new FakeDocument();
  opener: FakeOpener | null;
  top: unknown = this;
  closed = false;
  readonly setTimeout = globalThis.setTimeout.bind(globalThis);
  readonly clearTimeout = globalThis.clearTimeout.bind(globalThis);
  readonly setInterval = globalThis.setInterval.bind(globalThis);
  readonly clearInterval = globalThis.clearInterval.bind(globalThis);

  constructor(opener: FakeOpener | null = new FakeOpener()) {
    super();
    this.opener = opener;
  }

  /** A window message as the browser delivers it. */
  receive(data: unknown, options: { origin: string; source?: unknown }): void {
    const event = Object.assign(new Event("message"), { data, origin: options.origin, source: options.source ?? this.opener });
    this.dispatchEvent(event);
  }

  close(): void {
    this.closed = true;
  }

  asWindow(): Window {
    return this as unknown as Window;
  }
}

/** Lets pending promise steps and digests run. */
export async function settle(rounds = 60): Promise<void> {
  for (let round = 0; round < rounds; round += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}
