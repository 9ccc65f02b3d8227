// An in-memory KeystoreStorage that counts its calls; `holdSaves` keeps saves waiting until released.
import type { KeystoreStorage } from "../../src/core/keystore-storage.ts";

export class MemoryKeystore implements KeystoreStorage {
  text: string | null;
  saves = 0;
  clears = 0;
  #held: Array<() => void> | null = null;

  constructor(text: string | null = null) {
    this.text = text;
  }

  async load(): Promise<string | null> {
    return this.text;
  }

  async save(json: string): Promise<void> {
    if (this.#held !== null) await new Promise<void>((resolve) => this.#held!.push(resolve));
    this.saves += 1;
    this.text = json;
  }

  async clear(): Promise<void> {
    this.clears += 1;
    this.text = null;
  }

  holdSaves(): () => void {
    this.#held = [];
    return () => {
      const waiting = this.#held ?? [];
      this.#held = null;
      for (const resume of waiting) resume();
    };
  }
}
