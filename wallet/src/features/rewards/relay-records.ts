// The records exchanged with a gasless reward relayer: the relay request the wallet sends, the
// receipt the relayer answers after the chain confirmed the claim, and its service description.
// Each check gives back the very object it was given, or fails with the first broken rule's code.
import { UINT256_MAX, hasExactMembers, isPlainObject, isSafeInteger } from "./record-forms.ts";

export const RELAY_REQUEST_SCHEMA = "qor.reward-relay-request/v1";
export const RELAY_RECEIPT_SCHEMA = "qor.reward-relay-receipt/v1";
export const RELAYER_INFO_SCHEMA = "qor.reward-relayer-service/v1";
export const MAX_RELAY_PROOF_NODES = 64;
export const MAX_RELAYER_DISTRIBUTORS = 100;

export type RewardRelayProtocolErrorCode =
  | "INVALID_RELAY_REQUEST"
  | "INVALID_RELAY_REQUEST_FIELDS"
  | "INVALID_RELAY_REQUEST_SCHEMA"
  | "INVALID_RELAY_DISTRIBUTOR"
  | "INVALID_RELAY_ACCOUNT"
  | "INVALID_RELAY_EPOCH"
  | "INVALID_RELAY_AMOUNT"
  | "INVALID_RELAY_INDEX"
  | "INVALID_RELAY_PROOF"
  | "INVALID_RELAY_RECEIPT"
  | "INVALID_RELAY_RECEIPT_FIELDS"
  | "INVALID_RELAY_RECEIPT_CHAIN"
  | "INVALID_RELAY_RECEIPT_DISTRIBUTOR"
  | "INVALID_RELAY_RECEIPT_ACCOUNT"
  | "INVALID_RELAY_RECEIPT_RELAYER"
  | "INVALID_RELAY_RECEIPT_EPOCH"
  | "INVALID_RELAY_RECEIPT_AMOUNT"
  | "UNEXPECTED_RELAY_RECEIPT_CHAIN"
  | "RELAY_RECEIPT_REQUEST_MISMATCH"
  | "INVALID_RELAYER_INFO"
  | "INVALID_RELAYER_INFO_FIELDS"
  | "INVALID_RELAYER_INFO_SCHEMA"
  | "INVALID_RELAYER_CHAIN"
  | "INVALID_RELAYER_ADDRESS"
  | "INVALID_RELAYER_MINIMUM"
  | "INVALID_RELAYER_FEE_CAP"
  | "INVALID_RELAYER_DAILY_CAP"
  | "INVALID_RELAYER_GAS_CAP"
  | "INVALID_RELAYER_DISTRIBUTORS"
  | "UNEXPECTED_RELAYER_CHAIN";

export class RewardRelayProtocolError extends Error {
  override readonly name = "RewardRelayProtocolError";
  readonly code: RewardRelayProtocolErrorCode;

  constructor(code: RewardRelayProtocolErrorCode) {
    super(code);
    this.code = code;
  }
}

export interface RelayRequest {
  readonly schema: typeof RELAY_REQUEST_SCHEMA;
  readonly distributor: string;
  readonly epochId: string;
  readonly index: number;
  readonly account: string;
  readonly amountWei: string;
  readonly proof: readonly string[];
}

export interface RelayReceipt {
  readonly schema: typeof RELAY_RECEIPT_SCHEMA;
  readonly status: "confirmed";
  readonly chainId: string;
  readonly distributor: string;
  readonly account: string;
  readonly relayerAddress: string;
  readonly epochId: string;
  readonly amountWei: string;
  readonly index: number;
  readonly blockNumber: number;
  readonly transactionHash: string;
}

export interface RelayerInfo {
  readonly schema: typeof RELAYER_INFO_SCHEMA;
  readonly chainId: string;
  readonly relayerAddress: string;
  readonly minimumClaimWei: string;
  readonly maxFeeWeiPerClaim: string;
  readonly maxDailyFeeWei: string;
  readonly maxGasLimit: string;
  readonly distributors: readonly string[];
}

const REQUEST_MEMBERS = ["schema", "distributor", "epochId", "index", "account", "amountWei", "proof"] as const;
const RECEIPT_MEMBERS = [
  "schema",
  "status",
  "chainId",
  "distributor",
  "account",
  "relayerAddress",
  "epochId",
  "amountWei",
  "index",
  "blockNumber",
  "transactionHash",
] as const;
const INFO_MEMBERS = [
  "schema",
  "chainId",
  "relayerAddress",
  "minimumClaimWei",
  "maxFeeWeiPerClaim",
  "maxDailyFeeWei",
  "maxGasLimit",
  "distributors",
] as const;

const RELAY_INTEGER = /^(?:0|[1-9][0-9]{0,77})$/;
const RELAY_ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const HASH = /^0x[0-9a-fA-F]{64}$/;

function fail(code: RewardRelayProtocolErrorCode): never {
  throw new RewardRelayProtocolError(code);
}

function isRelayInteger(value: unknown, nonzero: boolean): value is string {
  if (typeof value !== "string" || !RELAY_INTEGER.test(value)) return false;
  const number = BigInt(value);
  return number <= UINT256_MAX && (!nonzero || number > 0n);
}

function isRelayAddress(value: unknown): value is string {
  return typeof value === "string" && RELAY_ADDRESS.test(value);
}

function sameAddress(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function validateRelayRequest(request: unknown): RelayRequest {
  if (!isPlainObject(request)) fail("INVALID_RELAY_REQUEST");
  if (!hasExactMembers(request, REQUEST_MEMBERS)) fail("INVALID_RELAY_REQUEST_FIELDS");
  if (request.schema !== RELAY_REQUEST_SCHEMA) fail("INVALID_RELAY_REQUEST_SCHEMA");
  if (!isRelayAddress(request.distributor)) fail("INVALID_RELAY_DISTRIBUTOR");
  if (!isRelayAddress(request.account)) fail("INVALID_RELAY_ACCOUNT");
  if (!isRelayInteger(request.epochId, true)) fail("INVALID_RELAY_EPOCH");
  if (!isRelayInteger(request.amountWei, true)) fail("INVALID_RELAY_AMOUNT");
  if (!isSafeInteger(request.index)) fail("INVALID_RELAY_INDEX");
  const proof = request.proof;
  if (!Array.isArray(proof) || proof.length > MAX_RELAY_PROOF_NODES || !proof.every((node) => typeof node === "string" && HASH.test(node))) {
    fail("INVALID_RELAY_PROOF");
  }
  return request as unknown as RelayRequest;
}

export interface ValidateRelayReceiptOptions {
  readonly request?: unknown;
  readonly expectedChainId?: string | number | bigint;
}

export function validateRelayReceipt(receipt: unknown, options: ValidateRelayReceiptOptions = {}): RelayReceipt {
  if (!isPlainObject(receipt)) fail("INVALID_RELAY_RECEIPT");
  if (!hasExactMembers(receipt, RECEIPT_MEMBERS)) fail("INVALID_RELAY_RECEIPT_FIELDS");
  if (receipt.schema !== RELAY_RECEIPT_SCHEMA || receipt.status !== "confirmed") fail("INVALID_RELAY_RECEIPT");
  if (!isRelayInteger(receipt.chainId, true)) fail("INVALID_RELAY_RECEIPT_CHAIN");
  if (!isRelayAddress(receipt.distributor)) fail("INVALID_RELAY_RECEIPT_DISTRIBUTOR");
  if (!isRelayAddress(receipt.account)) fail("INVALID_RELAY_RECEIPT_ACCOUNT");
  if (!isRelayAddress(receipt.relayerAddress)) fail("INVALID_RELAY_RECEIPT_RELAYER");
  if (!isRelayInteger(receipt.epochId, true)) fail("INVALID_RELAY_RECEIPT_EPOCH");
  if (!isRelayInteger(receipt.amountWei, true)) fail("INVALID_RELAY_RECEIPT_AMOUNT");
  if (
    !isSafeInteger(receipt.index) ||
    !isSafeInteger(receipt.blockNumber) ||
    receipt.blockNumber < 1 ||
    typeof receipt.transactionHash !== "string" ||
    !HASH.test(receipt.transactionHash)
  ) {
    fail("INVALID_RELAY_RECEIPT");
  }
  if (options.expectedChainId !== undefined && receipt.chainId !== String(options.expectedChainId)) {
    fail("UNEXPECTED_RELAY_RECEIPT_CHAIN");
  }
  if (options.request !== undefined) {
    const request = validateRelayRequest(options.request);
    if (
      !sameAddress(receipt.distributor, request.distributor) ||
      !sameAddress(receipt.account, request.account) ||
      receipt.epochId !== request.epochId ||
      receipt.index !== request.index ||
      receipt.amountWei !== request.amountWei
    ) {
      fail("RELAY_RECEIPT_REQUEST_MISMATCH");
    }
  }
  return receipt as unknown as RelayReceipt;
}

export function validateRelayerInfo(info: unknown, options: { readonly expectedChainId?: string | number | bigint } = {}): RelayerInfo {
  if (!isPlainObject(info)) fail("INVALID_RELAYER_INFO");
  if (!hasExactMembers(info, INFO_MEMBERS)) fail("INVALID_RELAYER_INFO_FIELDS");
  if (info.schema !== RELAYER_INFO_SCHEMA) fail("INVALID_RELAYER_INFO_SCHEMA");
  if (!isRelayInteger(info.chainId, true)) fail("INVALID_RELAYER_CHAIN");
  if (!isRelayAddress(info.relayerAddress)) fail("INVALID_RELAYER_ADDRESS");
  if (!isRelayInteger(info.minimumClaimWei, false)) fail("INVALID_RELAYER_MINIMUM");
  if (!isRelayInteger(info.maxFeeWeiPerClaim, true)) fail("INVALID_RELAYER_FEE_CAP");
  if (!isRelayInteger(info.maxDailyFeeWei, true)) fail("INVALID_RELAYER_DAILY_CAP");
  if (!isRelayInteger(info.maxGasLimit, true)) fail("INVALID_RELAYER_GAS_CAP");
  const distributors = info.distributors;
  if (
    !Array.isArray(distributors) ||
    distributors.length < 1 ||
    distributors.length > MAX_RELAYER_DISTRIBUTORS ||
    !distributors.every(
      (entry, position) =>
        isRelayAddress(entry) && (position === 0 || (distributors[position - 1] as string).toLowerCase() < entry.toLowerCase()),
    )
  ) {
    fail("INVALID_RELAYER_DISTRIBUTORS");
  }
  if (options.expectedChainId !== undefined && info.chainId !== String(options.expectedChainId)) fail("UNEXPECTED_RELAYER_CHAIN");
  return info as unknown as RelayerInfo;
}
