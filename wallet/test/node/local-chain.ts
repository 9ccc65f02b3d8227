// Set-up of the node tests: the local EVM node named by QOR_TEST_RPC_URL (started by
// scripts/with-services), our Solidity stand-ins for the staking and governance precompiles placed
// at their fixed addresses, and an approved identity whose anchor is a block mined for the file.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { GOVERNANCE_PRECOMPILE_ADDRESS, STAKING_PRECOMPILE_ADDRESS } from "../../src/core/chain-contracts.ts";

export const NODE_URL = process.env.QOR_TEST_RPC_URL ?? "";
export const CHAIN_ID = 42801;

if (!NODE_URL) {
  console.warn("node tests skipped: QOR_TEST_RPC_URL is not set (run them through scripts/with-services)");
}

const here = dirname(fileURLToPath(import.meta.url));
const cacheDir = join(here, "..", "..", ".cache", "solc");
const require = createRequire(import.meta.url);

interface CompiledContract {
  abi: unknown[];
  /** Creation code, for contracts the tests deploy. */
  bytecode: string;
  deployedBytecode: string;
}

// Imports of the contract library, read from the installed package.
function findImports(path: string): { contents: string } | { error: string } {
  if (!path.startsWith("@openzeppelin/contracts/")) return { error: `unknown import ${path}` };
  try {
    return { contents: readFileSync(require.resolve(path), "utf8") };
  } catch {
    return { error: `cannot read ${path}` };
  }
}

// solc-js output, cached under a hash of the compiler and library versions and the whole input.
export function compileStandIns(): Record<string, CompiledContract> {
  const solc = require("solc") as {
    version(): string;
    compile(input: string, callbacks: { import: typeof findImports }): string;
  };
  const library = (require("@openzeppelin/contracts/package.json") as { version: string }).version;
  const sourcesDir = join(here, "contracts");
  const sources: Record<string, { content: string }> = {};
  for (const name of readdirSync(sourcesDir).filter((file) => file.endsWith(".sol")).sort()) {
    sources[name] = { content: readFileSync(join(sourcesDir, name), "utf8") };
  }
  const input = JSON.stringify({
    language: "Solidity",
    sources,
    settings: {
      evmVersion: "prague",
      optimizer: { enabled: true, runs: 200 },
      outputSelection: { "*": { "*": ["abi", "evm.bytecode.object", "evm.deployedBytecode.object"] } },
    },
  });
  const key = createHash("sha256").update(solc.version()).update("\0").update(library).update("\0").update(input).digest("hex");
  const cached = join(cacheDir, `${key}.json`);
  if (existsSync(cached)) return JSON.parse(readFileSync(cached, "utf8"));

  const output = JSON.parse(solc.compile(input, { import: findImports })) as {
    errors?: Array<{ severity: string; formattedMessage: string }>;
    contracts: Record<
      string,
      Record<string, { abi: unknown[]; evm: { bytecode: { object: string }; deployedBytecode: { object: string } } }>
    >;
  };
  const errors = (output.errors ?? []).filter((error) => error.severity === "error");
  if (errors.length > 0) throw new Error(errors.map((error) => error.formattedMessage).join("\n"));
  const compiled: Record<string, CompiledContract> = {};
  for (const [file, contracts] of Object.entries(output.contracts)) {
    if (!(file in sources)) continue;
    for (const [name, contract] of Object.entries(contracts)) {
      compiled[name] = {
        abi: contract.abi,
        bytecode: `0x${contract.evm.bytecode.object}`,
        deployedBytecode: `0x${contract.evm.deployedBytecode.object}`,
      };
    }
  }
  mkdirSync(cacheDir, { recursive: true });
  const partial = `${cached}.${process.pid}.tmp`;
  writeFileSync(partial, JSON.stringify(compiled));
  renameSync(partial, cached);
  return compiled;
}

let nextId = 1;
export async function rpc<T = unknown>(method: string, params: unknown[] = []): Promise<T> {
  const response = await fetch(NODE_URL, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ jsonrpc: "2.0", id: nextId++, method, params }),
  });
  const answer = (await response.json()) as { result?: T; error?: { message: string } };
  if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
  return answer.result as T;
}

export interface LocalChain {
  identity: Record<string, unknown>;
  compiled: Record<string, CompiledContract>;
  /** Reverts the node to where this file found it. */
  restore(): Promise<void>;
}

export async function setUpLocalChain(): Promise<LocalChain> {
  const snapshot = await rpc<string>("evm_snapshot");
  const compiled = compileStandIns();
  await rpc("hardhat_setCode", [STAKING_PRECOMPILE_ADDRESS, compiled.StakingStandIn!.deployedBytecode]);
  await rpc("hardhat_setCode", [GOVERNANCE_PRECOMPILE_ADDRESS, compiled.GovernanceStandIn!.deployedBytecode]);
  // The anchor cannot be the genesis block.
  await rpc("evm_mine");
  const anchor = await rpc<{ number: string; hash: string }>("eth_getBlockByNumber", ["latest", false]);
  const identity = {
    schema: "qor-network-identity/v1",
    evmChainId: String(CHAIN_ID),
    cosmosChainId: "qorvane_42801-1",
    genesisFileSha256: createHash("sha256").update("qorvane local test genesis").digest("hex"),
    hybridGenesisFingerprint: `0x${createHash("sha256").update("qorvane local hybrid genesis").digest("hex")}`,
    evmAnchor: { number: BigInt(anchor.number).toString(), hash: anchor.hash },
  };
  return {
    identity,
    compiled,
    restore: async () => {
      await rpc("evm_revert", [snapshot]);
    },
  };
}

export async function fund(address: string, aqor: bigint): Promise<void> {
  await rpc("hardhat_setBalance", [address, `0x${aqor.toString(16)}`]);
}
