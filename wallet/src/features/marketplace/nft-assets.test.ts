import { describe, expect, it } from "vitest";
import { fetchNftAsset, resolveNftAssetUrl } from "./nft-assets";

describe("resolveNftAssetUrl", () => {
  it.each([
    ["an https location", "https://cdn.example/a/1.json", "", "https://cdn.example/a/1.json"],
    ["ipfs through a gateway ending in /ipfs/", "ipfs://bafy123/meta/1.json", "https://gw.example/ipfs/", "https://gw.example/ipfs/bafy123/meta/1.json"],
    ["ipfs through a gateway ending in /ipfs", "ipfs://bafy123/1.json", "https://gw.example/ipfs", "https://gw.example/ipfs/bafy123/1.json"],
    ["ipfs through a gateway without a path", "ipfs://bafy123", "https://gw.example", "https://gw.example/bafy123"],
  ])("resolves %s", (_name, location, gateway, expected) => {
    expect(resolveNftAssetUrl(location, gateway)).toBe(expected);
  });

  it.each([
    ["ipfs without a gateway", "ipfs://bafy123/1.json", "", "Set an HTTPS IPFS gateway to load this NFT"],
    ["ipfs with a query", "ipfs://bafy123/1.json?x=1", "https://gw.example/ipfs/", "Set an HTTPS IPFS gateway to load this NFT"],
    ["ipfs with a non-alphanumeric identifier", "ipfs://bafy-123/1.json", "https://gw.example/ipfs/", "Set an HTTPS IPFS gateway to load this NFT"],
    ["a gateway over plain http on 127.0.0.1", "ipfs://bafy123/1.json", "http://127.0.0.1:8080/ipfs/", "IPFS gateway requires HTTPS without credentials"],
    ["a gateway with a user name", "ipfs://bafy123/1.json", "https://me@gw.example/ipfs/", "IPFS gateway requires HTTPS without credentials"],
    ["%2e%2e in an ipfs path", "ipfs://bafy123/%2e%2e/other/1.json", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["%2E in an ipfs path", "ipfs://bafy123/%2E/1.json", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["%2f in an ipfs path", "ipfs://bafy123/a%2fb.json", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["%5c in an ipfs path", "ipfs://bafy123/a%5cb.json", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    // The URL parser drops tabs and line breaks, and controls and spaces at the end: each would make ".." and leave the identifier.
    ["a tab inside dot segments", "ipfs://bafy123/.\t./.\t./admin/1.json", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["a line break inside a dot segment", "ipfs://bafy123/.\n./1.json", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["a final dot segment with a space after it", "ipfs://bafy123/.. ", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["a final dot segment with a control after it", "ipfs://bafy123/..\u0001", "https://gw.example/ipfs/", "Invalid IPFS asset path"],
    ["a data location", "data:application/json,{}", "", "NFT assets require HTTPS or loopback HTTP without credentials"],
    ["an https location with a query", "https://cdn.example/1.json?v=2", "", "NFT assets require HTTPS or loopback HTTP without credentials"],
    ["an https location with credentials", "https://u:p@cdn.example/1.json", "", "NFT assets require HTTPS or loopback HTTP without credentials"],
    ["plain http on a remote host", "http://cdn.example/1.json", "", "NFT assets require HTTPS or loopback HTTP without credentials"],
    ["plain http on loopback for a page that is not on loopback", "http://127.0.0.1:8800/1.json", "", "NFT assets require HTTPS or loopback HTTP without credentials"],
    ["a location of 4097 characters", `https://cdn.example/${"a".repeat(4077)}`, "", "Invalid NFT asset location"],
  ])("refuses %s", (_name, location, gateway, message) => {
    expect(() => resolveNftAssetUrl(location, gateway)).toThrow(message);
  });

  it("lets a loopback page load plain http from the three loopback names only", () => {
    const loopback = { allowLoopbackHttp: true };
    expect(resolveNftAssetUrl("http://127.0.0.1:8800/m/1.json", "", loopback)).toBe("http://127.0.0.1:8800/m/1.json");
    expect(resolveNftAssetUrl("http://localhost:8800/m/1.json", "", loopback)).toBe("http://localhost:8800/m/1.json");
    expect(() => resolveNftAssetUrl("http://127.0.0.2/m/1.json", "", loopback)).toThrow("NFT assets require HTTPS");
    expect(() => resolveNftAssetUrl("http://10.0.0.1/m/1.json", "", loopback)).toThrow("NFT assets require HTTPS");
  });
});

// A response whose body counts how far it was read.
function answer(body: Uint8Array, headers: Record<string, string>, status = 200) {
  const read = { chunks: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const start = read.chunks * 16_384;
      if (start >= body.length) return controller.close();
      read.chunks += 1;
      controller.enqueue(body.subarray(start, start + 16_384));
    },
    cancel() {
      read.cancelled = true;
    },
  }, { highWaterMark: 0 });
  const fetchAsset = (async (_url: string, init: RequestInit) => {
    expect(init).toMatchObject({ redirect: "error", credentials: "omit", cache: "no-store" });
    return new Response(stream, { status, headers });
  }) as unknown as typeof fetch;
  return { fetchAsset, read };
}

describe("fetchNftAsset", () => {
  it("takes application/json with a charset parameter and gives the bytes in order", async () => {
    const bytes = new Uint8Array(40_000).map((_, index) => index % 251);
    const { fetchAsset } = answer(bytes, { "content-type": " Application/JSON ; charset=utf-8" });
    expect(await fetchNftAsset("https://a.example/1.json", 65_536, "application/json", fetchAsset)).toEqual(bytes);
  });

  it("refuses text/plain and a missing type before reading the body", async () => {
    for (const headers of [{ "content-type": "text/plain" }, {} as Record<string, string>]) {
      const { fetchAsset, read } = answer(new Uint8Array(10), headers);
      await expect(fetchNftAsset("https://a.example/1.json", 65_536, "application/json", fetchAsset)).rejects.toThrow(
        "NFT asset has an unexpected content type",
      );
      expect(read.chunks).toBe(0);
    }
  });

  it("cuts off a metadata document of 65,537 bytes and takes one of 65,536", async () => {
    const over = answer(new Uint8Array(65_537), { "content-type": "application/json" });
    await expect(fetchNftAsset("https://a.example/1.json", 65_536, "application/json", over.fetchAsset)).rejects.toThrow("NFT asset exceeds size limit");
    expect(over.read.cancelled).toBe(true);
    const exact = answer(new Uint8Array(65_536), { "content-type": "application/json" });
    expect((await fetchNftAsset("https://a.example/1.json", 65_536, "application/json", exact.fetchAsset)).length).toBe(65_536);
  });

  it("names the status of a failed answer", async () => {
    const { fetchAsset } = answer(new Uint8Array(0), { "content-type": "image/png" }, 404);
    await expect(fetchNftAsset("https://a.example/1.png", 10, "image/png", fetchAsset)).rejects.toThrow("NFT asset unavailable (HTTP 404)");
  });
});
