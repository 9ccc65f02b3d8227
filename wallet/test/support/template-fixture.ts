// The native miner's shared template fixture: a template, its work bytes, and a solving proof and digest.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

const fixturePath = resolve(import.meta.dirname, "..", "..", "..", "apps", "wallet", "native-miner", "test", "fixtures", "template-fixture.json");

export interface TemplateFixture {
  readonly template: Record<string, string>;
  readonly workBytes: string;
  readonly payout: string;
  readonly nonce: string;
  readonly proof: string;
  readonly digest: string;
}

export const templateFixture: TemplateFixture = JSON.parse(readFileSync(fixturePath, "utf8"));
