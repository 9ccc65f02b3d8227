import "./styles/wallet.css";

export function marketplaceDestination(): string {
  return "marketplace";
}
