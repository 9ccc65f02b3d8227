// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { VerifiedNftMetadata } from "../../features/marketplace/nft-metadata-loader";
import { createNftMetadataView } from "./nft-metadata-view";

const SIGNER = "0x19E7E376E7C213B7E7e7e46cc70A5dD086DAff2A";

function metadata(withImage: boolean): VerifiedNftMetadata {
  return {
    payload: {
      chainId: "42801",
      itemsAddress: SIGNER,
      tokenId: "7",
      name: "<img src=x onerror=alert(1)>",
      description: "<b>bold</b>",
      image: withImage ? { url: "https://cdn.example/7.png", sha256: `0x${"ab".repeat(32)}`, mimeType: "image/png" } : null,
      attributes: [{ trait_type: "Rarity", value: "<i>Rare</i>" }],
    },
    signer: SIGNER,
    contentHash: `0x${"cd".repeat(32)}`,
    validUntil: "0",
    image: withImage ? { bytes: new Uint8Array([1, 2, 3]), mimeType: "image/png", width: 32, height: 16 } : null,
    uri: "https://cdn.example/7.json",
    verifiedBlock: 41,
  };
}

function view(load: () => Promise<VerifiedNftMetadata>) {
  const made: string[] = [];
  const revoked: string[] = [];
  const objectUrls = {
    create: () => {
      made.push(`blob:test/${made.length}`);
      return made.at(-1)!;
    },
    revoke: (url: string) => revoked.push(url),
  };
  const created = createNftMetadataView({ load, objectUrls });
  document.body.replaceChildren(created.element);
  const button = created.element.querySelector("button")!;
  const hint = created.element.querySelector(".hint")!;
  const click = async () => {
    button.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { ...created, button, hint, click, made, revoked };
}

describe("createNftMetadataView", () => {
  it("shows the verified texts as text and the picture from the verified bytes, freeing the address on the next check and on dispose", async () => {
    const v = view(async () => metadata(true));
    expect(v.button.textContent).toBe("Metadaten und Bild prüfen");
    await v.click();
    expect(v.element.getAttribute("data-verified")).toBe("true");
    expect(v.element.querySelector("h3")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(v.element.querySelectorAll("b, i, img:not(.verified-nft-image)")).toHaveLength(0);
    const picture = v.element.querySelector<HTMLImageElement>("img.verified-nft-image")!;
    expect([picture.getAttribute("src"), picture.alt, picture.width, picture.height]).toEqual(["blob:test/0", "<img src=x onerror=alert(1)>", 32, 16]);
    expect(Array.from(v.element.querySelectorAll("div p"), (p) => p.textContent)).toEqual(["<b>bold</b>", "Rarity: <i>Rare</i>"]);
    expect(v.hint.textContent).toBe(`Signatur und METADATA_ROLE geprüft: ${SIGNER} · Block 41 · Bild-Digest geprüft`);
    expect(v.button.disabled).toBe(false);
    await v.click();
    expect(v.revoked).toEqual(["blob:test/0"]);
    v.dispose();
    expect(v.revoked).toEqual(["blob:test/0", "blob:test/1"]);
    expect(v.element.querySelector("h3")).toBeNull();
  });

  it("shows a failure as unverified, with nothing of the item", async () => {
    let fail = false;
    const v = view(async () => {
      if (fail) throw new Error("NFT metadata signer does not hold METADATA_ROLE");
      return metadata(false);
    });
    await v.click();
    expect(v.hint.textContent).toBe(`Signatur und METADATA_ROLE geprüft: ${SIGNER} · Block 41`);
    fail = true;
    await v.click();
    expect(v.element.getAttribute("data-verified")).toBe("false");
    expect(v.hint.textContent).toBe("Metadaten nicht bestätigt: NFT metadata signer does not hold METADATA_ROLE");
    expect(v.element.querySelector("h3")).toBeNull();
    expect(v.button.disabled).toBe(false);
  });

  it("adds nothing when disposed while its load runs", async () => {
    let finish!: (value: VerifiedNftMetadata) => void;
    const v = view(() => new Promise((resolve) => (finish = resolve)));
    await v.click();
    expect(v.button.disabled).toBe(true);
    expect(v.hint.textContent).toBe("NFT-Zuordnung, Signatur und Bild werden geprüft …");
    v.dispose();
    finish(metadata(true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(v.element.querySelector("h3")).toBeNull();
    expect(v.element.hasAttribute("data-verified")).toBe(false);
    expect(v.made).toEqual([]);
  });
});
