// The small view that verifies an item's metadata on request and shows the result. Every text is
// set as text, and the picture is shown only from the verified bytes through an object address
// that is freed when the view is cleared.
import type { VerifiedNftMetadata } from "../../features/marketplace/nft-metadata-loader.ts";

export const CHECK_BUTTON_TEXT = "Metadaten und Bild prüfen";
export const CHECKING_TEXT = "NFT-Zuordnung, Signatur und Bild werden geprüft …";
export const UNVERIFIED_PREFIX = "Metadaten nicht bestätigt: ";

export interface NftMetadataViewOptions {
  readonly load: () => Promise<VerifiedNftMetadata>;
  readonly document?: Document;
  /** Object addresses of blobs; the platform's by default. */
  readonly objectUrls?: { create(blob: Blob): string; revoke(url: string): void };
}

export function createNftMetadataView(options: NftMetadataViewOptions): { element: HTMLElement; dispose: () => void } {
  const doc = options.document ?? document;
  const objectUrls = options.objectUrls ?? { create: (blob: Blob) => URL.createObjectURL(blob), revoke: (url: string) => URL.revokeObjectURL(url) };
  const section = doc.createElement("section");
  section.className = "nft-metadata";
  const button = doc.createElement("button");
  button.type = "button";
  button.className = "secondary";
  button.textContent = CHECK_BUTTON_TEXT;
  const hint = doc.createElement("p");
  hint.className = "hint";
  const result = doc.createElement("div");
  section.append(button, hint, result);
  let pictureUrl: string | null = null;
  let disposed = false;

  const clear = () => {
    section.removeAttribute("data-verified");
    if (pictureUrl !== null) objectUrls.revoke(pictureUrl);
    pictureUrl = null;
    result.replaceChildren();
  };

  const show = async (metadata: VerifiedNftMetadata) => {
    const nodes: HTMLElement[] = [];
    const heading = doc.createElement("h3");
    heading.textContent = metadata.payload.name;
    const description = doc.createElement("p");
    description.textContent = metadata.payload.description;
    nodes.push(heading, description);
    if (metadata.image !== null) {
      const blob = new Blob([metadata.image.bytes as Uint8Array<ArrayBuffer>], { type: metadata.image.mimeType });
      pictureUrl = objectUrls.create(blob);
      const picture = doc.createElement("img");
      picture.className = "verified-nft-image";
      picture.alt = metadata.payload.name;
      picture.width = metadata.image.width;
      picture.height = metadata.image.height;
      picture.src = pictureUrl;
      await picture.decode();
      if (disposed) return;
      nodes.push(picture);
    }
    for (const attribute of metadata.payload.attributes) {
      const line = doc.createElement("p");
      line.textContent = `${attribute.trait_type}: ${attribute.value}`;
      nodes.push(line);
    }
    result.append(...nodes);
    hint.textContent = `Signatur und METADATA_ROLE geprüft: ${metadata.signer} · Block ${metadata.verifiedBlock}${metadata.image !== null ? " · Bild-Digest geprüft" : ""}`;
    section.setAttribute("data-verified", "true");
  };

  button.addEventListener("click", async () => {
    if (disposed) return;
    button.disabled = true;
    hint.textContent = CHECKING_TEXT;
    clear();
    try {
      const metadata = await options.load();
      if (disposed) return;
      await show(metadata);
    } catch (failure) {
      if (disposed) return;
      clear();
      section.setAttribute("data-verified", "false");
      hint.textContent = `${UNVERIFIED_PREFIX}${failure instanceof Error ? failure.message : String(failure)}`;
    } finally {
      button.disabled = false;
    }
  });

  return Object.freeze({
    element: section,
    dispose: () => {
      disposed = true;
      clear();
    },
  });
}
