// validate_mining_config: its checks in order and the URL rules on parsed (not raw) addresses.
#include "qor/miner/mining_config.h"

#include <gtest/gtest.h>

namespace qor::miner {
namespace {

// A baseline that passes each check, so a row's error comes from what the row changed. The
// duration sits exactly on the lower limit: 60,000 ms passes here and 59,999 fails below. The
// payout is in mixed case, which the check accepts.
MiningConfig valid_config() {
  MiningConfig c;
  c.sessionId = "3f0e5c0a-8d1b-4f4e-9a51-0b3c2e7d9f10";
  c.consent = true;
  c.apiUrl = "https://pool.example/";
  c.chainId = "qor-devnet-1";
  c.genesisHash = "0x" + std::string(63, '0') + "1";
  c.payout = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
  c.cpuPercent = 20;
  c.maxDurationMs = 60'000;
  return c;
}

// The check returns a value only when it refuses a config, and that value is the error text. An
// empty result means accepted and becomes "ok".
std::string validate(const MiningConfig& c) {
  const auto r = validate_mining_config(c);
  return r ? *r : "ok";
}

TEST(MiningConfigCheck, UrlRules) {
  const std::string form = "Mining API requires HTTPS or loopback HTTP without credentials or path";
  const std::pair<const char*, std::string> cases[] = {
      {"https://pool.example/", "ok"},
      {"https://pool.example", "ok"},
      {"HTTPS://POOL.example:8443/", "ok"},
      {"http://127.0.0.1:8791/", "ok"},
      {"http://127.1:8791", "ok"},
      {"http://0x7f.0.0.1/", "ok"},
      {"http://2130706433/", "ok"},
      {"http://127.0.0.1./", "ok"},
      {"http://localhost:1/", "ok"},
      {"http://LOCALHOST/", "ok"},
      {"http://[::1]:8080/", "ok"},
      {"http://[0:0::1]/", "ok"},
      {"http://127%2e0%2e0%2e1/", "ok"},
      {"http:\\\\127.0.0.1\\", "ok"},
      {"  https://pool.example/\n", "ok"},
      {"http://localhost./", form},
      {"http://127.0.0.2/", form},
      {"http://pool.example/", form},
      {"https://pool.example/v1", form},
      {"https://pool.example//", form},
      {"https://pool.example/?", form},
      {"https://pool.example/?a=1", form},
      {"https://pool.example/#", form},
      {"https://user@pool.example/", form},
      {"https://:pw@pool.example/", form},
      {"ws://127.0.0.1/", form},
      {"file:///x", form},
      {"foo://127.0.0.1/", form},
      {"mailto:x@pool.example", form},
      {"https://@pool.example/", "ok"},
      {"pool.example", "Invalid mining API"},
      {"http://", "Invalid mining API"},
      {"https://pool.example:99999/", "Invalid mining API"},
      {"http://[::1/", "Invalid mining API"},
      {"http://256.0.0.1/", "Invalid mining API"},
      {"", "Invalid mining API"},
  };
  for (const auto& [url, want] : cases) {
    MiningConfig c = valid_config();
    c.apiUrl = url;
    EXPECT_EQ(validate(c), want) << url;
  }
}

TEST(MiningConfigCheck, LimitsIdentityGenesisPayout) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(MiningConfig&);
    const char* text;
  };
  // Consent, CPU share and duration share this text, so the rows around each limit tell them
  // apart: 5 to 50 percent and 60,000 to 900,000 ms, both ends included.
  const char* limits = "Explicit consent and bounded mining limits are required";
  const char* ids = "Invalid mining session or chain identity";
  const char* zero = "Expected genesis and public payout address are required";
  // Rows with two defects pin the order of the checks: parsing the URL, then consent and limits,
  // then the form of the URL, then the identities. The genesis hash must already be in lower case,
  // while the payout is lowered first, so "0X" and capitals pass there and an all-zero payout is
  // caught in either spelling. In hex values a wrong length is reported before a wrong character.
  // The Kelvin row has 2 + 37 + 3 = 42 raw bytes, the right length for an address, but 40 after
  // lowering, so measuring the raw text would miss it.
  const Case cases[] = {
      {"valid", [](MiningConfig&) {}, "ok"},
      {"bad url before no consent", [](MiningConfig& c) { c.apiUrl = "nope"; c.consent = false; },
       "Invalid mining API"},
      {"no consent", [](MiningConfig& c) { c.consent = false; }, limits},
      {"cpu 4", [](MiningConfig& c) { c.cpuPercent = 4; }, limits},
      {"cpu 51", [](MiningConfig& c) { c.cpuPercent = 51; }, limits},
      {"cpu 255", [](MiningConfig& c) { c.cpuPercent = 255; }, limits},
      {"cpu 5", [](MiningConfig& c) { c.cpuPercent = 5; }, "ok"},
      {"cpu 50", [](MiningConfig& c) { c.cpuPercent = 50; }, "ok"},
      {"59999 ms", [](MiningConfig& c) { c.maxDurationMs = 59'999; }, limits},
      {"900001 ms", [](MiningConfig& c) { c.maxDurationMs = 900'001; }, limits},
      {"900000 ms", [](MiningConfig& c) { c.maxDurationMs = 900'000; }, "ok"},
      {"limits before url form", [](MiningConfig& c) { c.apiUrl = "http://pool.example/"; c.cpuPercent = 1; },
       limits},
      {"url form before ids", [](MiningConfig& c) { c.apiUrl = "http://pool.example/"; c.sessionId = ""; },
       "Mining API requires HTTPS or loopback HTTP without credentials or path"},
      {"session 65", [](MiningConfig& c) { c.sessionId = std::string(65, 'a'); }, ids},
      {"session 64", [](MiningConfig& c) { c.sessionId = std::string(64, 'a'); }, "ok"},
      {"session underscore", [](MiningConfig& c) { c.sessionId = "a_b"; }, ids},
      {"session empty", [](MiningConfig& c) { c.sessionId = ""; }, ids},
      {"chain empty", [](MiningConfig& c) { c.chainId = ""; }, ids},
      {"chain 51", [](MiningConfig& c) { c.chainId = std::string(51, 'c'); }, ids},
      {"chain 50", [](MiningConfig& c) { c.chainId = std::string(50, 'c'); }, "ok"},
      {"genesis upper", [](MiningConfig& c) { c.genesisHash = "0x" + std::string(63, '0') + "A"; },
       "Noncanonical mining hex value"},
      {"genesis short", [](MiningConfig& c) { c.genesisHash = "0x1"; }, "Invalid fixed-size mining hex value"},
      {"genesis zero", [](MiningConfig& c) { c.genesisHash = "0x" + std::string(64, '0'); }, zero},
      {"payout upper X", [](MiningConfig& c) { c.payout = "0X8BA1F109551BD432803012645AC136DDD64DBA72"; }, "ok"},
      {"payout zero", [](MiningConfig& c) { c.payout = "0x" + std::string(40, '0'); }, zero},
      {"payout zero upper", [](MiningConfig& c) { c.payout = "0X" + std::string(40, '0'); }, zero},
      {"payout short", [](MiningConfig& c) { c.payout = "0x1234"; }, "Invalid fixed-size mining hex value"},
      {"payout letter", [](MiningConfig& c) { c.payout = "0x" + std::string(39, '1') + "g"; },
       "Noncanonical mining hex value"},
      // U+212A KELVIN SIGN lowers to the one byte "k" under the full mapping, so the length is checked
      // after lowering.
      {"payout kelvin", [](MiningConfig& c) { c.payout = "0x" + std::string(37, '1') + "\xe2\x84\xaa"; },
       "Invalid fixed-size mining hex value"},
  };
  for (const auto& c : cases) {
    // Each row changes a fresh copy, so no change leaks into the next row.
    MiningConfig config = valid_config();
    c.change(config);
    EXPECT_EQ(validate(config), c.text) << c.what;
  }
}

TEST(MiningConfigCheck, UnicodeLowerCase) {
  EXPECT_EQ(unicode_lower("0XABCDEF"), "0xabcdef");
  // Both letters take two bytes in UTF-8. Lowering ASCII letters alone would leave them unchanged,
  // so this row needs the Unicode mapping.
  EXPECT_EQ(unicode_lower("\xc3\x84"), "\xc3\xa4");  // Ä -> ä
}

}  // namespace
}  // namespace qor::miner
