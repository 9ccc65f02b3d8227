// An in-memory KeystoreStorage that counts its calls; `holdSaves` keeps the next saves waiting
// until released, and tells when one arrived.
import type { KeystoreStorage } from "../../src/features/keystore/keystore-storage.ts";

export class MemoryKeystore implements KeystoreStorage {
  text: string | null;
  saves = 0;
  clears = 0;
  #held: Array<() => void> | null = null;
  #arrived: (() => void) | null = null;

  constructor(text: string | null = null) {
    this.text = text;
  }

  async load(): Promise<string | null> {
    return this.text;
  }

  async save(json: string): Promise<void> {
    if (this.#held !== null) {
      this.#arrived?.();
      await new Promise<void>((resolve) => this.#held!.push(resolve));
    }
    this.saves += 1;
    this.text = json;
  }

  async clear(): Promise<void> {
    this.clears += 1;
    this.text = null;
  }

  holdSaves(): { arrived: Promise<void>; release: () => void } {
    this.#held = [];
    const arrived = new Promise<void>((resolve) => (this.#arrived = resolve));
    const release = () => {
      const waiting = this.#held ?? [];
      this.#held = null;
      for (const resume of waiting) resume();
    };
    return { arrived, release };
  }
}
