// The installed-registration check over the real per-user record in a temporary folder, with the
// running executable placed where each case needs it: the byte rules of the values, the location rules
// and the order of the checks.
#include "updates/installed_registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace qor::host {
namespace {

std::vector<std::uint8_t> utf16(std::u16string_view text, bool final_nul = true) {
  std::vector<std::uint8_t> out;
  for (const char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (final_nul) out.insert(out.end(), {0, 0});
  return out;
}

std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The real record and canonical paths; the running executable is wherever the case puts it.
class PlacedProgram final : public platform::InstalledRegistration {
 public:
  PlacedProgram(std::filesystem::path record, std::optional<std::filesystem::path> executable)
      : real_(platform::make_user_registration(std::move(record))), executable_(std::move(executable)) {}
  Result<std::size_t, platform::RegistrationFailure> read_value(std::string_view name, std::span<std::uint8_t> buffer) override {
    return real_->read_value(name, buffer);
  }
  std::optional<std::filesystem::path> running_executable() override { return executable_; }
  std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& p) override { return real_->canonical_path(p); }

 private:
  std::unique_ptr<platform::InstalledRegistration> real_;
  std::optional<std::filesystem::path> executable_;
};

class InstalledRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-installed-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    install_ = top_ / "QOR Wallet";
    std::filesystem::create_directories(record_());
    place_program(install_);
    register_values("0.2.20", "qor-wallet", install_.string());
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  std::filesystem::path record_() const { return top_ / "record"; }
  void place_program(const std::filesystem::path& dir, const std::string& name = "qor-wallet") {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name) << "program";
    executable_ = dir / name;
  }
  void write_raw(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(record_() / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write_value(const std::string& name, std::string_view ascii) { write_raw(name, utf16(widen(ascii))); }
  void register_values(std::string_view version, std::string_view binary, std::string_view location) {
    write_value("DisplayVersion", version);
    write_value("MainBinaryName", binary);
    write_value("InstallLocation", location);
  }
  std::string check() {
    PlacedProgram program(record_(), executable_);
    auto r = verify_installed_registration(program, "0.2.20");
    return r ? "installed at " + r.value().string() : r.error();
  }
  std::string installed() const { return "installed at " + install_.string(); }

  std::filesystem::path top_, install_;
  std::optional<std::filesystem::path> executable_;
};

TEST_F(InstalledRegistrationTest, TheRegisteredInstallationPasses) {
  EXPECT_EQ(check(), installed());
  for (const std::string& location : {"\"" + install_.string() + "\"", "\"\"" + install_.string() + "\"\"",
                                      install_.string() + "/", install_.string() + "//"}) {
    write_value("InstallLocation", location);
    EXPECT_EQ(check(), installed()) << location;
  }
  // A registered location through a link that leads to the program's directory.
  std::filesystem::create_directory_symlink(install_, top_ / "link");
  write_value("InstallLocation", (top_ / "link").string());
  EXPECT_EQ(check(), installed());
}

TEST_F(InstalledRegistrationTest, EachFailingConditionInOrder) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string_view answer;
  };
  const auto elsewhere = [this] { return top_ / "copy"; };
  const std::vector<Case> cases = {
      {"no record", [&] { std::filesystem::remove_all(record_()); }, kNotRegistered},
      {"no location", [&] { std::filesystem::remove(record_() / "InstallLocation"); }, kNotRegistered},
      {"empty version", [&] { write_raw("DisplayVersion", {0, 0}); }, kRegistrationDiffers},
      {"other version, wrong location too",
       [&] { register_values("0.2.21", "qor-wallet", "relative"); }, kRegistrationDiffers},
      {"binary name in other case", [&] { write_value("MainBinaryName", "QOR-wallet"); }, kRegistrationDiffers},
      {"Windows binary name", [&] { write_value("MainBinaryName", "qor-wallet.exe"); }, kRegistrationDiffers},
      {"relative location", [&] { write_value("InstallLocation", "QOR Wallet"); }, kStartFromInstalled},
      {"only quotes", [&] { write_value("InstallLocation", "\"\""); }, kStartFromInstalled},
      {"drive letter location", [&] { write_value("InstallLocation", "C:\\QOR Wallet"); }, kStartFromInstalled},
      {"a copy in another directory", [&] { place_program(elsewhere()); }, kStartFromInstalled},
      {"another file name", [&] { place_program(install_, "qor-wallet-old"); }, kStartFromInstalled},
      {"registered directory gone, started from a copy",
       [&] {
         place_program(elsewhere());
         std::filesystem::remove_all(install_);
       },
       kInstalledDirectoryUnavailable},
      {"running path unknown", [&] { executable_.reset(); }, kRunningPathUnavailable},
      {"running directory gone", [&] { executable_ = top_ / "gone" / "qor-wallet"; }, kRunningDirectoryUnavailable},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.arrange();
    EXPECT_EQ(check(), c.answer) << c.name;
  }
}

TEST_F(InstalledRegistrationTest, ADirectoryWithAQuoteOrLineBreakIsRefused) {
  for (const std::string name : {"QOR \"Wallet\" 2", "QOR\nWallet"}) {
    const auto odd = top_ / name;
    place_program(odd);
    write_value("InstallLocation", odd.string());
    EXPECT_EQ(check(), kStartFromInstalled) << name;
  }
}

TEST(UninstallValue, ByteRulesOfAStringValue) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string_view answer;  // empty: decodes to `text`
    std::string text = {};
  };
  std::vector<std::uint8_t> odd = utf16(u"0.2.20");
  odd.push_back(0);
  const std::vector<Case> cases = {
      {"version", utf16(u"0.2.20"), "", "0.2.20"},
      {"lone NUL", {0, 0}, "", ""},
      {"32,767 units and the NUL", utf16(std::u16string(32767, u'a')), "", std::string(32767, 'a')},
      {"one unit more", utf16(std::u16string(32768, u'a')), kNotRegistered},
      {"nothing", {}, kNotRegistered},
      {"one byte", {0}, kNotRegistered},
      {"odd count", odd, kNotRegistered},
      {"no final NUL", utf16(u"0.2.20", false), kRegistrationInvalid},
      {"NUL inside", utf16(std::u16string(u"0.2\0.20", 7)), kRegistrationInvalid},
      {"lone high surrogate", utf16(u"a\xD800"), kRegistrationInvalid},
      {"lone low surrogate", utf16(u"\xDC00"), kRegistrationInvalid},
      {"surrogate pair", utf16(u"\xD83D\xDE00"), "", "\xF0\x9F\x98\x80"},
      {"umlaut", utf16(u"f\u00fcr"), "", "f\xC3\xBCr"},
  };
  for (const auto& c : cases) {
    auto r = decode_uninstall_value(c.bytes);
    if (c.answer.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(r.value(), c.text) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.answer) << c.name;
    }
  }
}

TEST_F(InstalledRegistrationTest, TheBufferBoundAppliesToTheRecordFile) {
  write_raw("DisplayVersion", utf16(std::u16string(32767, u'9')));
  EXPECT_EQ(check(), kRegistrationDiffers);  // read whole: 65,536 bytes
  write_raw("DisplayVersion", utf16(std::u16string(32768, u'9')));
  EXPECT_EQ(check(), kNotRegistered);
}

TEST(TrimQuotes, OnlyAtTheEnds) {
  EXPECT_EQ(trim_quotes("\"\"C:\\a\"b\"\""), "C:\\a\"b");
  EXPECT_EQ(trim_quotes("\"\"\""), "");
  EXPECT_EQ(trim_quotes("a"), "a");
  EXPECT_TRUE(has_registry_breaking_char(std::string_view("a\0b", 3)));
  EXPECT_TRUE(has_registry_breaking_char("a\rb"));
  EXPECT_FALSE(has_registry_breaking_char("/opt/QOR Wallet"));
}

}  // namespace
}  // namespace qor::host
