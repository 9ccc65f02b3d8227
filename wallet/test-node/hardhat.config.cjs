// The local EVM node of the node tests: the wallet's chain id, the compiler's EVM version, a fixed
// start date so runs repeat, and a block per transaction.
module.exports = {
  paths: {
    sources: "./no-sources",
    cache: "../.cache/hardhat/cache",
    artifacts: "../.cache/hardhat/artifacts",
  },
  networks: {
    hardhat: {
      chainId: 42801,
      hardfork: "prague",
      initialDate: "2026-01-01T00:00:00Z",
      mining: { auto: true, interval: 0 },
      loggingEnabled: false,
    },
  },
};
