import { marketplaceDestination } from "./marketplace-destination";

marketplaceDestination();
