// The reward epoch artifact: its offline validation, which proves the wallet's own claim against the
// artifact's Merkle root before anything touches the chain, and the leaf and proof rules the
// distributor contract checks the same way.
import { AbiCoder, formatEther, getAddress, getBytes, keccak256 } from "ethers";
import { WalletCoreError } from "../../base/wallet-core-error.ts";
import { UINT256_MAX, hasExactMembers, isPlainObject, isSafeInteger } from "./record-forms.ts";

export const REWARD_ARTIFACT_SCHEMA = "qor-reward-epoch/v1";
export const GAME_REWARD_SOURCE_SCHEMA = "qor.game-reward-epoch-input/v1";
export const CONTRIBUTOR_REWARD_SOURCE_SCHEMA = "qor.contributor-reward-epoch-input/v1";
export const DEFAULT_REWARD_CHAIN_ID = 42801n;
export const MAX_REWARD_CLAIMS = 100_000;
export const MAX_PROOF_NODES = 64;
export const ZERO_ROOT = `0x${"0".repeat(64)}`;

const INVALID = "INVALID_REWARD_ARTIFACT";
export const NOT_OBJECTS = "Reward artifact entries must be JSON objects";
export const WRONG_MEMBERS = "Reward artifact contains missing or unknown fields";
export const WRONG_SCHEMA = "Unsupported reward artifact schema";
export const ZERO_MERKLE_ROOT = "Merkle root must not be zero";
export const WRONG_CLAIM_COUNT = "Reward artifact must contain 1 to 100000 claims";
export const WRONG_INDEXES = "Reward claim indexes must be contiguous and ordered";
export const DUPLICATE_ACCOUNT = "Reward artifact contains a duplicate account";
export const BUDGET_OVERFLOW = "Reward budget exceeds uint256";
export const PROOF_TOO_LONG = "Reward proof must contain at most 64 nodes";
export const SUM_MISMATCH = "Claim sum does not equal the artifact budget";
export const INVALID_GAME_SOURCE = "Invalid game reward source metadata";
export const INVALID_CONTRIBUTOR_SOURCE = "Invalid contributor reward source metadata";
export const UNSUPPORTED_SOURCE = "Unsupported reward source metadata";
export const NOT_FOR_WALLET = "Artifact contains no reward for this wallet";
export const PROOF_MISMATCH = "Wallet claim proof does not match the artifact root";

const ARTIFACT_MEMBERS = ["schema", "chainId", "distributor", "epochId", "merkleRoot", "budgetWei", "claims"] as const;
const CLAIM_MEMBERS = ["index", "account", "amountWei", "proof"] as const;
const GAME_MEMBERS = ["schema", "gameId", "policyId", "sourceDigest", "eventCount"] as const;
const CONTRIBUTOR_MEMBERS = ["schema", "campaignId", "sourceDigest", "receiptCount"] as const;

const CANONICAL_INTEGER = /^(?:0|[1-9][0-9]*)$/;
const BYTES32 = /^0x[0-9a-fA-F]{64}$/;
const GAME_ID = /^[a-z0-9][a-z0-9._-]{2,63}$/;
const POLICY_ID = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;
const SOURCE_DIGEST = /^[0-9a-f]{64}$/;

export interface GameRewardSource {
  readonly schema: typeof GAME_REWARD_SOURCE_SCHEMA;
  readonly gameId: string;
  readonly policyId: string;
  readonly sourceDigest: string;
  readonly eventCount: number;
}

export interface ContributorRewardSource {
  readonly schema: typeof CONTRIBUTOR_REWARD_SOURCE_SCHEMA;
  readonly campaignId: string;
  readonly sourceDigest: string;
  readonly receiptCount: number;
}

export type RewardSource = GameRewardSource | ContributorRewardSource;

export interface OwnRewardClaim {
  readonly index: number;
  readonly account: string;
  readonly amountWei: bigint;
  readonly amountQor: string;
  readonly proof: readonly string[];
}

export interface ValidatedRewardArtifact {
  readonly schema: typeof REWARD_ARTIFACT_SCHEMA;
  readonly chainId: bigint;
  readonly distributor: string;
  readonly epochId: bigint;
  readonly merkleRoot: string;
  readonly budgetWei: bigint;
  readonly budgetQor: string;
  readonly claimCount: number;
  readonly claim: OwnRewardClaim | null;
  readonly source: RewardSource | null;
}

export interface RewardLeafInput {
  readonly chainId: bigint | number | string;
  readonly distributor: string;
  readonly epochId: bigint | number | string;
  readonly index: bigint | number | string;
  readonly account: string;
  readonly amountWei: bigint | number | string;
}

function invalid(message: string): never {
  throw new WalletCoreError(INVALID, message);
}

function readInteger(value: unknown, label: string): bigint {
  if (typeof value !== "string" || !CANONICAL_INTEGER.test(value)) invalid(`${label} must be a canonical integer string`);
  const number = BigInt(value);
  if (number < 1n || number > UINT256_MAX) invalid(`${label} is outside the allowed uint256 range`);
  return number;
}

function readAddress(value: unknown, label: string): string {
  if (typeof value === "string") {
    try {
      return getAddress(value);
    } catch {
      // refused below, with the label
    }
  }
  return invalid(`${label} is not a valid EVM address`);
}

// Addresses in one letter case carry no checksum, so the claims' many accounts are checked without
// hashing each one; mixed case and ICAP forms go through the normaliser. Gives the lower-case form.
const ONE_CASE_ADDRESS = /^(?:0x)?(?:[0-9a-f]{40}|[0-9A-F]{40})$/;

function readAccountKey(value: unknown, label: string): string {
  if (typeof value === "string" && ONE_CASE_ADDRESS.test(value)) return `0x${value.slice(-40).toLowerCase()}`;
  return readAddress(value, label).toLowerCase();
}

function readBytes32(value: unknown, label: string): string {
  if (typeof value !== "string" || !BYTES32.test(value)) invalid(`${label} must be bytes32`);
  return value.toLowerCase();
}

/** A copy of a game or contributor source record, checked member by member. */
export function validateRewardSource(source: unknown): RewardSource {
  if (!isPlainObject(source)) invalid(UNSUPPORTED_SOURCE);
  const schema = Object.hasOwn(source, "schema") ? source.schema : undefined;
  if (schema === GAME_REWARD_SOURCE_SCHEMA) {
    if (!hasExactMembers(source, GAME_MEMBERS)) invalid(WRONG_MEMBERS);
    const { gameId, policyId, sourceDigest, eventCount } = source;
    if (
      typeof gameId !== "string" ||
      !GAME_ID.test(gameId) ||
      typeof policyId !== "string" ||
      !POLICY_ID.test(policyId) ||
      typeof sourceDigest !== "string" ||
      !SOURCE_DIGEST.test(sourceDigest) ||
      !isSafeInteger(eventCount) ||
      eventCount < 1
    ) {
      invalid(INVALID_GAME_SOURCE);
    }
    return Object.freeze({ schema, gameId, policyId, sourceDigest, eventCount });
  }
  if (schema === CONTRIBUTOR_REWARD_SOURCE_SCHEMA) {
    if (!hasExactMembers(source, CONTRIBUTOR_MEMBERS)) invalid(WRONG_MEMBERS);
    const { campaignId, sourceDigest, receiptCount } = source;
    if (
      typeof campaignId !== "string" ||
      !POLICY_ID.test(campaignId) ||
      typeof sourceDigest !== "string" ||
      !SOURCE_DIGEST.test(sourceDigest) ||
      !isSafeInteger(receiptCount) ||
      receiptCount < 1
    ) {
      invalid(INVALID_CONTRIBUTOR_SOURCE);
    }
    return Object.freeze({ schema, campaignId, sourceDigest, receiptCount });
  }
  return invalid(UNSUPPORTED_SOURCE);
}

/** keccak256(keccak256(abi.encode(chainId, distributor, epochId, index, account, amount))). */
export function rewardLeaf(input: RewardLeafInput): string {
  const encoded = AbiCoder.defaultAbiCoder().encode(
    ["uint256", "address", "uint256", "uint256", "address", "uint256"],
    [
      BigInt(input.chainId),
      getAddress(input.distributor),
      BigInt(input.epochId),
      BigInt(input.index),
      getAddress(input.account),
      BigInt(input.amountWei),
    ],
  );
  return keccak256(keccak256(encoded)).toLowerCase();
}

/** The root a proof leads to: each step hashes the numerically smaller node first. */
export function foldMerkleProof(leaf: string, proof: readonly string[]): string {
  let node = leaf.toLowerCase();
  for (const element of proof) {
    const sibling = element.toLowerCase();
    const pair = BigInt(node) < BigInt(sibling) ? [node, sibling] : [sibling, node];
    node = keccak256(new Uint8Array([...getBytes(pair[0]!), ...getBytes(pair[1]!)])).toLowerCase();
  }
  return node;
}

export interface ValidateRewardArtifactOptions {
  readonly account?: string | null;
  readonly expectedChainId?: bigint;
}

export function validateRewardArtifact(artifact: unknown, options: ValidateRewardArtifactOptions = {}): ValidatedRewardArtifact {
  const expectedChainId = options.expectedChainId ?? DEFAULT_REWARD_CHAIN_ID;
  if (!isPlainObject(artifact)) invalid(NOT_OBJECTS);
  const withSource = Object.hasOwn(artifact, "source");
  if (!hasExactMembers(artifact, withSource ? [...ARTIFACT_MEMBERS, "source"] : ARTIFACT_MEMBERS)) invalid(WRONG_MEMBERS);
  if (artifact.schema !== REWARD_ARTIFACT_SCHEMA) invalid(WRONG_SCHEMA);

  // The chain is compared before any address is read: an artifact for another network says so.
  const chainId = readInteger(artifact.chainId, "chain ID");
  if (chainId !== expectedChainId) {
    throw new WalletCoreError("WRONG_REWARD_CHAIN", `Reward artifact targets chain ${chainId}; expected ${expectedChainId}`);
  }
  const distributor = readAddress(artifact.distributor, "reward distributor");
  const epochId = readInteger(artifact.epochId, "epoch ID");
  const budgetWei = readInteger(artifact.budgetWei, "reward budget");
  const merkleRoot = readBytes32(artifact.merkleRoot, "Merkle root");
  if (merkleRoot === ZERO_ROOT) invalid(ZERO_MERKLE_ROOT);

  const claims = artifact.claims;
  if (!Array.isArray(claims) || claims.length < 1 || claims.length > MAX_REWARD_CLAIMS) invalid(WRONG_CLAIM_COUNT);
  const wallet = options.account === undefined || options.account === null ? null : readAddress(options.account, "wallet account");
  const walletKey = wallet?.toLowerCase() ?? null;

  const seen = new Set<string>();
  let sum = 0n;
  let own: OwnRewardClaim | null = null;
  for (let position = 0; position < claims.length; position += 1) {
    const claim: unknown = claims[position];
    if (!isPlainObject(claim)) invalid(NOT_OBJECTS);
    if (!hasExactMembers(claim, CLAIM_MEMBERS)) invalid(WRONG_MEMBERS);
    if (!isSafeInteger(claim.index) || claim.index !== position) invalid(WRONG_INDEXES);
    const key = readAccountKey(claim.account, "reward account");
    if (seen.has(key)) invalid(DUPLICATE_ACCOUNT);
    seen.add(key);
    const amountWei = readInteger(claim.amountWei, "reward amount");
    sum += amountWei;
    if (sum > UINT256_MAX) invalid(BUDGET_OVERFLOW);
    const proof = claim.proof;
    if (!Array.isArray(proof) || proof.length > MAX_PROOF_NODES) invalid(PROOF_TOO_LONG);
    const nodes = proof.map((node: unknown) => readBytes32(node, "proof node"));
    if (wallet !== null && key === walletKey) {
      own = Object.freeze({ index: position, account: wallet, amountWei, amountQor: formatEther(amountWei), proof: Object.freeze(nodes) });
    }
  }
  if (sum !== budgetWei) invalid(SUM_MISMATCH);
  const source = withSource ? validateRewardSource(artifact.source) : null;
  if (wallet !== null && own === null) throw new WalletCoreError("REWARD_NOT_FOR_WALLET", NOT_FOR_WALLET);
  if (own !== null) {
    const leaf = rewardLeaf({ chainId, distributor, epochId, index: own.index, account: own.account, amountWei: own.amountWei });
    if (foldMerkleProof(leaf, own.proof) !== merkleRoot) throw new WalletCoreError("INVALID_REWARD_PROOF", PROOF_MISMATCH);
  }
  return Object.freeze({
    schema: REWARD_ARTIFACT_SCHEMA,
    chainId,
    distributor,
    epochId,
    merkleRoot,
    budgetWei,
    budgetQor: formatEther(budgetWei),
    claimCount: claims.length,
    claim: own,
    source,
  });
}
