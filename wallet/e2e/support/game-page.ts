// A game page of our own on its own loopback port: it opens the wallet popup with a launch fragment
// and answers the wallet's messages as a game would. What it receives is kept in `window.received`.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

const GAME_HTML = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Reference game</title></head>
<body><h1>Reference game</h1>
<script>
window.received = [];
const randomId = () => {
  const bytes = crypto.getRandomValues(new Uint8Array(32));
  return btoa(String.fromCharCode(...bytes)).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
};
// kind: "login" or "item-grant"; answers is a map from the wallet's message type to what to send back;
// target names the popup so that other windows can find it.
window.openWallet = (walletUrl, kind, answers, target = "_blank") => {
  const walletOrigin = new URL(walletUrl).origin;
  const schema = kind === "login" ? "qor.game-connect/v1" : "qor.game-item-grant-connect/v1";
  const prefix = kind === "login" ? "#qor-game-connect=" : "#qor-game-item-grant=";
  const launch = { schema, channelId: randomId(), requestId: randomId(), gameOrigin: location.origin };
  const envelope = (type, members) => ({ schema, type, channelId: launch.channelId, requestId: launch.requestId, ...members });
  const popup = window.open(walletUrl + prefix + encodeURIComponent(JSON.stringify(launch)), target, "popup,width=520,height=900");
  window.walletPopup = popup;
  window.walletLaunch = launch;
  window.addEventListener("message", (event) => {
    if (event.source !== popup) return;
    window.received.push({ origin: event.origin, data: event.data });
    const answer = answers[event.data.type];
    if (answer === undefined) return;
    const members = typeof answer === "function" ? answer(event.data) : answer;
    popup.postMessage(envelope(members.type, members.members), walletOrigin);
  });
  return launch;
};
window.loginChallenge = (account, context, canonicalIdentity) => [
  "QOR Reference Game login",
  "This signature authenticates one game session; it does not send a transaction.",
  "Origin: " + context.origin,
  "Game: " + context.gameId,
  "Account: " + account,
  "Session: " + crypto.randomUUID(),
  "Nonce: " + randomId(),
  "Expires: " + new Date(Date.now() + 120000).toISOString(),
  "Network SHA256: " + context.networkIdentitySha256,
  "Network: " + canonicalIdentity,
].join("\\n");
</script></body></html>`;

export interface GamePageServer {
  /** The game's origin, for example http://127.0.0.1:40125 (no trailing "/"). */
  readonly origin: string;
  close(): Promise<void>;
}

export async function serveGamePage(): Promise<GamePageServer> {
  const server: Server = createServer((_request, response) => {
    response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    response.end(GAME_HTML);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((done, fail) => {
        server.closeAllConnections();
        server.close((error) => (error ? fail(error) : done()));
      }),
  };
}
