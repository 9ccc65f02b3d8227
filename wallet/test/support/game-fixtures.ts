// Records a game page would send: launches, game contexts bound to the test identity, and login
// challenges, each with members overridable.
import { createHash, randomBytes } from "node:crypto";
import { canonicalConnectJson } from "../../src/features/games/game-connect-protocol.ts";
import { identityRecord } from "./identity.ts";

export const GAME_ORIGIN = "https://game.example";

/** A canonical 43-character base64url id of 32 random bytes. */
export function exchangeId(): string {
  return randomBytes(32).toString("base64url");
}

export function launchRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-connect/v1",
    channelId: exchangeId(),
    requestId: exchangeId(),
    gameOrigin: GAME_ORIGIN,
    ...overrides,
  };
}

export function identityDigest(identity: unknown = identityRecord()): string {
  return createHash("sha256").update(canonicalConnectJson(identity)).digest("hex");
}

export function gameContext(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const identity = identityRecord();
  return {
    origin: GAME_ORIGIN,
    gameId: "reference-game",
    networkIdentity: identity,
    networkIdentitySha256: identityDigest(identity),
    ...overrides,
  };
}

export interface ChallengeLines {
  origin?: string;
  gameId?: string;
  account: string;
  sessionId?: string;
  nonce?: string;
  expiresAt: string;
  digest?: string;
  network?: string;
}

export function challengeText(lines: ChallengeLines): string {
  return [
    "QOR Reference Game login",
    "This signature authenticates one game session; it does not send a transaction.",
    `Origin: ${lines.origin ?? GAME_ORIGIN}`,
    `Game: ${lines.gameId ?? "reference-game"}`,
    `Account: ${lines.account}`,
    `Session: ${lines.sessionId ?? "3b241101-e2bb-4255-8caf-4136c566a962"}`,
    `Nonce: ${lines.nonce ?? exchangeId()}`,
    `Expires: ${lines.expiresAt}`,
    `Network SHA256: ${lines.digest ?? identityDigest()}`,
    `Network: ${lines.network ?? canonicalConnectJson(identityRecord())}`,
  ].join("\n");
}
