import type { Server } from "node:http";

export function startServer(listenPort?: number, host?: string, dir?: () => string): Promise<Server>;

export const FRAMING_HEADERS: Readonly<Record<string, string>>;
