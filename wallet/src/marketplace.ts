// The redirect page: it leads to the marketplace web product, or stays and says why not.
import { initMarketplaceLinks } from "./page/marketplace/marketplace-destination";
import { refuseFraming } from "./page/framed-page";

export const REDIRECT_TEXT = "Der Marketplace ist ein eigenes Produkt. Weiterleitung …";

// Framed, the page neither leads anywhere nor offers its links.
if (!refuseFraming(window)) {
  const destination = initMarketplaceLinks({ document, hostname: window.location.hostname });
  if (destination !== null && !destination.replacedLocalUrl) {
    const status = document.getElementById("marketplace-redirect-status");
    if (status) status.textContent = REDIRECT_TEXT;
    window.location.replace(destination.url);
  }
}
