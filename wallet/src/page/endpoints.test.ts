// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { applyServiceEndpoints, resolveEndpoint, setDefaultValue } from "./endpoints";

const REMOTE = "https://rpc.example.org/";
const LOCAL = "http://127.0.0.1:8545";
const DEFAULT = "http://127.0.0.1:8545";

describe("resolveEndpoint", () => {
  // Each row: page host, saved text, configured value, expected result (fallback given on loopback pages only).
  const table: [string, string | null, string | null, string | null][] = [
    ["127.0.0.1", null, null, DEFAULT],
    ["127.0.0.1", "   ", null, DEFAULT],
    ["127.0.0.1", LOCAL, null, LOCAL],
    ["127.0.0.1", REMOTE, null, REMOTE],
    ["127.0.0.1", "not a url", null, "not a url"],
    ["127.0.0.1", null, "", ""],
    ["127.0.0.1", null, "https://configured.example/", "https://configured.example/"],
    ["127.0.0.1", "  ", "https://configured.example/", "https://configured.example/"],
    ["localhost", "http://localhost:9000", "https://configured.example/", "http://localhost:9000"],
    ["[::1]", null, null, DEFAULT],
    ["wallet.example", null, null, null],
    ["wallet.example", "   ", null, null],
    ["wallet.example", LOCAL, null, null],
    ["wallet.example", "http://[::1]:8545", null, null],
    ["wallet.example", "http://localhost:8545", "https://configured.example/", "https://configured.example/"],
    ["wallet.example", REMOTE, null, REMOTE],
    ["wallet.example", "not a url", null, "not a url"],
    ["wallet.example", null, "", ""],
    ["wallet.example", null, "https://configured.example/", "https://configured.example/"],
    ["qor.localhost", LOCAL, null, null],
    ["qor.localhost", REMOTE, "https://configured.example/", REMOTE],
  ];
  it.each(table)("page %s, saved %j, configured %j", (hostname, saved, configured, expected) => {
    const loopback = ["127.0.0.1", "localhost", "[::1]"].includes(hostname);
    expect(resolveEndpoint({ saved, configured, fallback: loopback ? DEFAULT : null, hostname })).toBe(expected);
  });

  it("treats a missing host name as localhost", () => {
    expect(resolveEndpoint({ fallback: DEFAULT })).toBe(DEFAULT);
  });
});

function serviceFields(): Map<string, HTMLInputElement> {
  const ids = [
    "contributor-url",
    "contributor-fingerprint",
    "reward-feed-url",
    "reward-feed-fingerprint",
    "reward-relayer-url",
    "inventory-catalog",
    "mining-api",
    "mining-chain",
    "mining-genesis",
  ];
  return new Map(
    ids.map((id) => {
      const field = document.createElement("input");
      field.value = "left over";
      return [id, field];
    }),
  );
}

const values = (fields: Map<string, HTMLInputElement>) => Object.fromEntries([...fields].map(([id, f]) => [id, f.value]));

function storageOf(entries: Record<string, string>): Pick<Storage, "getItem"> {
  return { getItem: (key) => (Object.hasOwn(entries, key) ? entries[key]! : null) };
}

describe("applyServiceEndpoints", () => {
  it("fills the loopback defaults on a loopback page with nothing stored", () => {
    const elements = serviceFields();
    applyServiceEndpoints({ elements, storage: storageOf({}), hostname: "127.0.0.1" });
    expect(values(elements)).toEqual({
      "contributor-url": "http://127.0.0.1:8790",
      "contributor-fingerprint": "",
      "reward-feed-url": "http://127.0.0.1:8788",
      "reward-feed-fingerprint": "",
      "reward-relayer-url": "http://127.0.0.1:8789",
      "inventory-catalog": "http://127.0.0.1:8800",
      "mining-api": "http://127.0.0.1:8791",
      "mining-chain": "qor-devnet-1",
      "mining-genesis": "",
    });
    expect(elements.get("mining-api")!.placeholder).toBe("Für dieses Netzwerk noch nicht eingerichtet");
    expect(elements.get("mining-chain")!.placeholder).toBe("");
  });

  it("ignores stored loopback addresses on other hosts and keeps remote ones", () => {
    const elements = serviceFields();
    applyServiceEndpoints({
      elements,
      storage: storageOf({ "qor.contributor.url": "http://127.0.0.1:8790", "qor.reward-feed.url": "https://feed.example/" }),
      hostname: "qor.localhost",
    });
    expect(elements.get("contributor-url")!.value).toBe("");
    expect(elements.get("reward-feed-url")!.value).toBe("https://feed.example/");
    expect(elements.get("mining-api")!.value).toBe("");
    expect(elements.get("mining-chain")!.value).toBe("");
  });

  it("takes the mining network from the configuration, then from the identity", () => {
    const elements = serviceFields();
    const identity = { cosmosChainId: "qorvane-1", hybridGenesisFingerprint: `0x${"ab".repeat(32)}` };
    applyServiceEndpoints({ elements, storage: null, hostname: "wallet.example", networkIdentity: identity, endpoints: { miningApiUrl: "https://mine.example" } });
    expect(elements.get("mining-api")!.value).toBe("https://mine.example");
    expect(elements.get("mining-chain")!.value).toBe("qorvane-1");
    expect(elements.get("mining-genesis")!.value).toBe(identity.hybridGenesisFingerprint);
  });
});

describe("setDefaultValue", () => {
  it("replaces its own earlier default but never what the user typed", () => {
    const field = document.createElement("input");
    setDefaultValue(field, "0xAaa");
    expect(field.value).toBe("0xAaa");
    setDefaultValue(field, "0xBbb");
    expect(field.value).toBe("0xBbb");
    field.value = "0xTyped";
    setDefaultValue(field, "0xCcc");
    expect(field.value).toBe("0xTyped");
  });
});
