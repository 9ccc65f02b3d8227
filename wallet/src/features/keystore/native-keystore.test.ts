import { afterEach, describe, expect, it, vi } from "vitest";
import { LocalStorageKeystore, KEYSTORE_STORAGE_KEY, type KeyValueStore } from "./local-storage-keystore.ts";
import {
  CLEAR_NOT_CONFIRMED,
  INVALID_STORE_ANSWER,
  MOVE_NOT_CONFIRMED,
  NativeKeystore,
  OUTCOME_PENDING,
  SAVE_NOT_CONFIRMED,
  STORE_ANSWERED,
  STORE_OUTCOME_UNKNOWN,
  STORE_UNAVAILABLE,
  STORE_CHANGE_PENDING,
  storeUnreachableText,
  type StoreWait,
  TWO_BACKUPS_FOUND,
  WAITING_FOR_STORE,
} from "./native-keystore.ts";

const A = '{"version":3,"address":"aa"}';
const B = '{"version":3,"address":"bb"}';

function memoryStorage(initial?: string): KeyValueStore & { map: Map<string, string> } {
  const map = new Map<string, string>();
  if (initial !== undefined) map.set(KEYSTORE_STORAGE_KEY, initial);
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
  };
}

// The native side as the vault commands behave, with hooks to make a command misbehave.
function nativeSide(initial: string | null = null) {
  const side = {
    entry: initial,
    calls: [] as string[],
    active: 0,
    overlapped: false,
    fail: {} as Record<string, string>,
    loadAnswer: undefined as (() => unknown) | undefined,
    async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
      side.calls.push(name);
      side.active += 1;
      if (side.active > 1) side.overlapped = true;
      await new Promise((r) => setTimeout(r, 1));
      side.active -= 1;
      const failure = side.fail[name];
      if (failure !== undefined) throw failure; // the bridge rejects with the text itself
      switch (name) {
        case "keystore_load":
          return side.loadAnswer ? side.loadAnswer() : side.entry;
        case "keystore_save":
          side.entry = args.json as string;
          return null;
        case "keystore_clear":
          side.entry = null;
          return null;
        default:
          throw `unknown command ${name}`;
      }
    },
  };
  return side;
}

function setup(native: string | null, legacy?: string) {
  const side = nativeSide(native);
  const storage = memoryStorage(legacy);
  const keystore = new NativeKeystore({ invokeCommand: side.invoke, legacy: new LocalStorageKeystore(storage) });
  return { side, storage, keystore, legacyCopy: () => storage.map.get(KEYSTORE_STORAGE_KEY) ?? null };
}

describe("NativeKeystore.load", () => {
  it.each([
    { row: "no entry, no copy", native: null, legacy: undefined, result: null, after: { native: null, legacy: null } },
    { row: "no entry, empty copy", native: null, legacy: "", result: null, after: { native: null, legacy: "" } },
    { row: "no entry, a copy", native: null, legacy: A, result: A, after: { native: A, legacy: null } },
    { row: "entry, no copy", native: A, legacy: undefined, result: A, after: { native: A, legacy: null } },
    { row: "entry, empty copy", native: A, legacy: "", result: A, after: { native: A, legacy: "" } },
    { row: "entry, the same copy", native: A, legacy: A, result: A, after: { native: A, legacy: null } },
  ])("$row", async ({ native, legacy, result, after }) => {
    const t = setup(native, legacy);
    await expect(t.keystore.load()).resolves.toBe(result);
    expect(t.side.entry).toBe(after.native);
    expect(t.legacyCopy()).toBe(after.legacy);
  });

  it("refuses two different copies and keeps both", async () => {
    const t = setup(A, B);
    await expect(t.keystore.load()).rejects.toThrow(TWO_BACKUPS_FOUND);
    expect(t.side.entry).toBe(A);
    expect(t.legacyCopy()).toBe(B);
  });

  it("keeps the legacy copy when the moved text does not read back", async () => {
    const t = setup(null, A);
    let loads = 0;
    t.side.loadAnswer = () => (++loads === 1 ? null : B);
    await expect(t.keystore.load()).rejects.toThrow(MOVE_NOT_CONFIRMED);
    expect(t.legacyCopy()).toBe(A);
    expect(t.side.calls).toEqual(["keystore_load", "keystore_save", "keystore_load"]);
  });

  it("refuses an answer that is neither text nor null", async () => {
    const t = setup(null, A);
    t.side.loadAnswer = () => 5;
    await expect(t.keystore.load()).rejects.toThrow(INVALID_STORE_ANSWER);
    expect(t.legacyCopy()).toBe(A);
  });

  it("passes a command's rejection on unchanged", async () => {
    const t = setup(A);
    t.side.fail.keystore_load = "Keystore im Schlüsselspeicher ist beschädigt";
    await expect(t.keystore.load()).rejects.toBe("Keystore im Schlüsselspeicher ist beschädigt");
  });
});

describe("NativeKeystore.save", () => {
  it("stores, reads back and removes a legacy copy that equals the saved text", async () => {
    const t = setup(null, A);
    await t.keystore.save(A);
    expect(t.side.entry).toBe(A);
    expect(t.legacyCopy()).toBeNull();
    expect(t.side.calls).toEqual(["keystore_save", "keystore_load"]);
  });

  it("removes an empty legacy copy", async () => {
    const t = setup(null, "");
    await t.keystore.save(A);
    expect(t.legacyCopy()).toBeNull();
  });

  it("keeps a legacy copy that holds another wallet", async () => {
    const t = setup(A, B);
    await expect(t.keystore.load()).rejects.toThrow(TWO_BACKUPS_FOUND);
    await t.keystore.save(A);
    expect(t.legacyCopy()).toBe(B);
  });

  it("fails when the read-back differs and leaves the legacy copy", async () => {
    const t = setup(null, A);
    t.side.loadAnswer = () => B;
    await expect(t.keystore.save(A)).rejects.toThrow(SAVE_NOT_CONFIRMED);
    expect(t.legacyCopy()).toBe(A);
  });
});

describe("a change of open outcome whose read-back is refused", () => {
  // The item left is no keystore (a keyring that died mid-write leaves one without its secret).
  it.each([
    { row: "a save", native: null, legacy: undefined, run: (k: NativeKeystore) => k.save(A), failure: SAVE_NOT_CONFIRMED },
    { row: "a clear", native: A, legacy: undefined, run: (k: NativeKeystore) => k.clear(), failure: CLEAR_NOT_CONFIRMED },
    { row: "a move of the browser copy", native: null, legacy: A, run: (k: NativeKeystore) => k.load(), failure: MOVE_NOT_CONFIRMED },
  ])("$row is not confirmed, and the browser copy stays", async ({ native, legacy, run, failure }) => {
    const t = setup(native, legacy);
    t.side.fail.keystore_save = STORE_OUTCOME_UNKNOWN;
    t.side.fail.keystore_clear = STORE_OUTCOME_UNKNOWN;
    let loads = 0;
    // A move reads once before it saves; only the read after the change is refused.
    t.side.loadAnswer = () => {
      loads += 1;
      if (legacy !== undefined && loads === 1) return t.side.entry;
      throw "Encrypted keystore must be at most 2048 UTF-8 bytes";
    };
    await expect(run(t.keystore)).rejects.toThrow(failure);
    expect(t.legacyCopy()).toBe(legacy ?? null);
  });
});

describe("NativeKeystore.clear", () => {
  it("removes an equal legacy copy first, even when keystore_clear then fails", async () => {
    const t = setup(A, A);
    t.side.fail.keystore_clear = "Betriebssystem-Schlüsselspeicher konnte nicht gelöscht werden";
    await expect(t.keystore.clear()).rejects.toBe("Betriebssystem-Schlüsselspeicher konnte nicht gelöscht werden");
    expect(t.legacyCopy()).toBeNull();
    expect(t.side.entry).toBe(A);
  });

  it("keeps a legacy copy that differs from the entry being cleared", async () => {
    const t = setup(A, B);
    await t.keystore.clear();
    expect(t.side.entry).toBeNull();
    expect(t.legacyCopy()).toBe(B);
  });

  it("clears an entry that cannot be read, keeping the legacy copy", async () => {
    const t = setup(A, B);
    let loads = 0;
    t.side.loadAnswer = () => {
      if (++loads === 1) throw "Keystore im Schlüsselspeicher ist beschädigt";
      return t.side.entry;
    };
    await t.keystore.clear();
    expect(t.side.entry).toBeNull();
    expect(t.legacyCopy()).toBe(B);
  });

  it("fails when the entry is still there afterwards", async () => {
    const t = setup(A);
    t.side.loadAnswer = () => A;
    await expect(t.keystore.clear()).rejects.toThrow(CLEAR_NOT_CONFIRMED);
  });
});

describe("NativeKeystore ordering", () => {
  it("runs calls one after another and a failure does not block the next", async () => {
    const t = setup(A, B);
    const load = t.keystore.load();
    const save = t.keystore.save(A);
    const loadAgain = t.keystore.load();
    await expect(load).rejects.toThrow(TWO_BACKUPS_FOUND);
    await expect(save).resolves.toBeUndefined();
    await expect(loadAgain).rejects.toThrow(TWO_BACKUPS_FOUND);
    expect(t.side.overlapped).toBe(false);
    expect(t.side.calls).toEqual(["keystore_load", "keystore_save", "keystore_load", "keystore_load"]);
  });

  it("a rejected command does not hold up the calls queued behind it", async () => {
    const t = setup(null);
    t.side.fail.keystore_save = "Keystore write failed";
    const failed = t.keystore.save(A);
    const loaded = t.keystore.load();
    await expect(failed).rejects.toBe("Keystore write failed");
    await expect(loaded).resolves.toBeNull();
  });
});

describe("NativeKeystore with a store slow to answer", () => {
  afterEach(() => void vi.useRealTimers());

  // One call's answer: after `ms` of the page's clock, with or without its change landing.
  interface Step {
    ms?: number;
    reject?: string;
    lands?: boolean;
  }
  type Command = "keystore_save" | "keystore_clear" | "keystore_load";

  function scriptedSide(entry: string | null, steps: Partial<Record<Command, Step[]>>) {
    const side = {
      entry,
      calls: [] as string[],
      async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
        side.calls.push(name);
        const step = steps[name as Command]?.shift() ?? {};
        await new Promise((r) => setTimeout(r, step.ms ?? 1));
        if (step.lands !== false) {
          if (name === "keystore_save") side.entry = args.json as string;
          if (name === "keystore_clear") side.entry = null;
        }
        if (step.reject !== undefined) throw step.reject;
        return name === "keystore_load" ? side.entry : null;
      },
    };
    return side;
  }

  const KEPT = "Keystore state unavailable";
  it.each([
    {
      row: "a save whose outcome was unknown, stored after all",
      op: "save" as const,
      steps: { keystore_save: [{ ms: 60_000, reject: STORE_OUTCOME_UNKNOWN }], keystore_load: [{ ms: 5_000, reject: STORE_OUTCOME_UNKNOWN }, { reject: STORE_UNAVAILABLE }, {}] },
      outcome: null,
      entry: B,
      reports: [WAITING_FOR_STORE, OUTCOME_PENDING, storeUnreachableText(2), STORE_ANSWERED],
    },
    {
      row: "a save whose outcome was unknown, never stored",
      op: "save" as const,
      steps: { keystore_save: [{ ms: 60_000, reject: STORE_OUTCOME_UNKNOWN, lands: false }], keystore_load: [{ reject: STORE_OUTCOME_UNKNOWN }, {}] },
      outcome: SAVE_NOT_CONFIRMED,
      entry: A,
      reports: [WAITING_FOR_STORE, OUTCOME_PENDING, STORE_ANSWERED],
    },
    {
      row: "a clear whose outcome was unknown, gone after all",
      op: "clear" as const,
      steps: { keystore_clear: [{ ms: 60_000, reject: STORE_OUTCOME_UNKNOWN }] },
      outcome: null,
      entry: null,
      reports: [WAITING_FOR_STORE, STORE_ANSWERED],
    },
    {
      row: "a clear whose outcome was unknown, still there",
      op: "clear" as const,
      steps: { keystore_clear: [{ ms: 60_000, reject: STORE_OUTCOME_UNKNOWN, lands: false }] },
      outcome: CLEAR_NOT_CONFIRMED,
      entry: A,
      reports: [WAITING_FOR_STORE, STORE_ANSWERED],
    },
    {
      row: "a save told ok late whose read-back finds the store busy",
      op: "save" as const,
      steps: { keystore_save: [{ ms: 11_000 }], keystore_load: [{ ms: 5_000, reject: STORE_UNAVAILABLE }, {}] },
      outcome: null,
      entry: B,
      reports: [WAITING_FOR_STORE, OUTCOME_PENDING, STORE_ANSWERED],
    },
    {
      row: "a save refused before it was sent",
      op: "save" as const,
      steps: { keystore_save: [{ reject: STORE_UNAVAILABLE, lands: false }] },
      outcome: STORE_UNAVAILABLE,
      entry: A,
      reports: [],
    },
    {
      row: "a read-back that fails for another reason",
      op: "save" as const,
      steps: { keystore_load: [{ reject: KEPT }] },
      outcome: KEPT,
      entry: B,
      reports: [],
    },
  ])("$row", async ({ op, steps, outcome, entry, reports }) => {
    vi.useFakeTimers();
    const side = scriptedSide(A, steps);
    const said: string[] = [];
    const keystore = new NativeKeystore({
      invokeCommand: side.invoke,
      legacy: new LocalStorageKeystore(memoryStorage()),
      report: (text) => said.push(text),
    });
    const done = (op === "save" ? keystore.save(B) : keystore.clear()).then(
      () => null,
      (failure: unknown) => (failure instanceof Error ? failure.message : failure),
    );
    await vi.runAllTimersAsync();
    await expect(done).resolves.toBe(outcome);
    expect(side.entry).toBe(entry);
    expect(said).toEqual(reports);
    if (outcome === STORE_UNAVAILABLE) expect(side.calls).toEqual(["keystore_save"]);
  });
});

describe("NativeKeystore reading while a change is on its way", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A store whose loads answer from `answers` in turn (a text is a rejection, null or {stored} a reply). */
  function loads(answers: (string | { stored: string | null })[]) {
    const at: number[] = [];
    const invoke = async (name: string) => {
      if (name !== "keystore_load") return null;
      at.push(Date.now());
      const next = answers.shift() ?? { stored: null };
      if (typeof next === "string") throw next;
      return next.stored;
    };
    return { invoke, at };
  }

  it.each([
    {
      row: "a page that starts while an earlier page's save is pending reads until it has landed",
      answers: [STORE_CHANGE_PENDING, STORE_CHANGE_PENDING, STORE_OUTCOME_UNKNOWN, { stored: A }],
      outcome: A,
      waits: ["unknown", "unknown", "unknown", "answered"],
    },
    {
      row: "a pending change that ends with nothing stored answers no wallet",
      answers: [STORE_CHANGE_PENDING, { stored: null }],
      outcome: null,
      waits: ["unknown", "answered"],
    },
    {
      row: "a store gone while the change was pending is read again until it is back",
      answers: [STORE_CHANGE_PENDING, STORE_UNAVAILABLE, STORE_UNAVAILABLE, { stored: A }],
      outcome: A,
      waits: ["unknown", "unreachable", "unreachable", "answered"],
    },
    {
      row: "a store unavailable from the first read fails at once",
      answers: [STORE_UNAVAILABLE],
      outcome: STORE_UNAVAILABLE,
      waits: [],
    },
  ])("$row", async ({ answers, outcome, waits }) => {
    vi.useFakeTimers();
    const store = loads([...answers]);
    const said: StoreWait[] = [];
    const keystore = new NativeKeystore({
      invokeCommand: store.invoke,
      legacy: new LocalStorageKeystore(memoryStorage()),
      report: (_text, wait) => said.push(wait),
    });
    const done = keystore.load().catch((failure: unknown) => failure);
    await vi.runAllTimersAsync();
    await expect(done).resolves.toBe(outcome);
    expect(said).toEqual(waits);
    expect(store.at).toHaveLength(outcome === STORE_UNAVAILABLE ? 1 : answers.length);
  });

  it("reads a store that cannot be reached at a slowing pace bounded at 15 s, once a second while it is only pending", async () => {
    vi.useFakeTimers();
    const store = loads([
      STORE_OUTCOME_UNKNOWN,
      ...Array<string>(7).fill(STORE_UNAVAILABLE),
      STORE_CHANGE_PENDING,
      { stored: B },
    ]);
    const keystore = new NativeKeystore({
      invokeCommand: async (name) => (name === "keystore_save" ? Promise.reject(STORE_OUTCOME_UNKNOWN) : store.invoke(name)),
      legacy: new LocalStorageKeystore(memoryStorage()),
    });
    const done = keystore.save(B);
    await vi.runAllTimersAsync();
    await expect(done).resolves.toBeUndefined();
    const gaps = store.at.slice(1).map((time, i) => (time - store.at[i]!) / 1_000);
    expect(gaps).toEqual([1, 2, 4, 8, 15, 15, 15, 15, 1]);
  });
});
