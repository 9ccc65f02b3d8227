import type { Server } from "node:http";

export function startServer(listenPort?: number, host?: string): Promise<Server>;
