#include "asset_pack.h"

#include "asset_table_data.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  // The smallest window that holds the whole file: the best compression, and the decoder's ring buffer
  // stays about the size of the file instead of the 16 MiB of the largest window.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_MAX_WINDOW_BITS && ((std::size_t{1} << window) - 16) < bytes.size()) ++window;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, BROTLI_MODE_GENERIC, bytes.size(),
                             bytes.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) match = lower(hay[i + j]) == needle[j];
    if (match) return i;
  }
  return std::string_view::npos;
}

// Attribute names of a start tag's inside (between the element name and ">"), lower-cased.
std::vector<std::string> attribute_names(std::string_view tag) {
  std::vector<std::string> names;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/'; };
  while (i < tag.size()) {
    while (i < tag.size() && space(tag[i])) ++i;
    std::string name;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=') name += lower(tag[i++]);
    if (!name.empty()) names.push_back(name);
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char quote = tag[i++];
        while (i < tag.size() && tag[i] != quote) ++i;
        ++i;
      } else {
        while (i < tag.size() && !space(tag[i])) ++i;
      }
    }
  }
  return names;
}

// Finds the end of a start tag, skipping ">" inside quoted attribute values.
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    if (quote) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string escape_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7f && c != '?') {  // '?' would start a trigraph in old dialects
      out += c;
    } else {
      static constexpr char kOct[] = "01234567";
      out += '\\';
      out += kOct[(u >> 6) & 7];
      out += kOct[(u >> 3) & 7];
      out += kOct[u & 7];
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<FrontEndFile> read_front_end(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec))
    throw std::runtime_error("built front end not found at " + dist.string() +
                             "; run (cd wallet && npm run build) first");
  std::vector<FrontEndFile> files;
  for (fs::recursive_directory_iterator it(dist), end; it != end; ++it) {
    if (!it->is_regular_file()) continue;
    std::string key;
    for (const fs::path& part : fs::relative(it->path(), dist)) key += "/" + part.string();
    files.push_back({std::move(key), read_file(it->path())});
  }
  if (files.empty())
    throw std::runtime_error("built front end at " + dist.string() + " holds no file; run (cd wallet && npm run build)");
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

std::string source_digest(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[32];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) || len != 32)
    throw std::runtime_error("SHA-256 failed");
  return "'sha256-" + base64(digest) + "'";
}

std::string script_digest(std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  return source_digest(lf);
}

std::vector<std::string> inline_digests(std::string_view html) {
  std::vector<std::string> out;
  struct Element {
    std::string_view open, close;
    bool skip_with_src;
  };
  constexpr Element kElements[] = {{"<script", "</script", true}, {"<style", "</style", false}};
  // Walk the document once, taking whichever element starts first.
  std::size_t pos = 0;
  while (true) {
    std::size_t best = std::string_view::npos;
    const Element* which = nullptr;
    for (const Element& e : kElements) {
      std::size_t at = pos;
      while ((at = find_ci(html, e.open, at)) != std::string_view::npos) {
        std::size_t after = at + e.open.size();
        if (after < html.size() && (html[after] == '>' || html[after] == ' ' || html[after] == '\t' ||
                                    html[after] == '\n' || html[after] == '\r' || html[after] == '/'))
          break;
        at = after;
      }
      if (at < best) {
        best = at;
        which = &e;
      }
    }
    if (!which) return out;
    std::size_t open_end = tag_end(html, best + which->open.size());
    if (open_end == std::string_view::npos) return out;
    std::size_t close = find_ci(html, which->close, open_end + 1);
    if (close == std::string_view::npos) close = html.size();
    auto names = attribute_names(html.substr(best + which->open.size(), open_end - best - which->open.size()));
    bool has_src = std::find(names.begin(), names.end(), "src") != names.end();
    if (!(which->skip_with_src && has_src)) {
      std::string_view body = html.substr(open_end + 1, close - open_end - 1);
      out.push_back(source_digest({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}));
    }
    pos = close;
  }
}

PerfectHash build_perfect_hash(std::span<const std::string> keys) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) throw std::runtime_error("no keys to hash");
  const std::uint32_t buckets = (n + 4) / 5;
  // Seeds are tried in a fixed order, so the same keys always give the same table.
  for (std::uint64_t seed = 0x716f722d77616c6cULL; ; seed = mix64(seed)) {
    std::vector<AssetHash> hashes;
    for (const auto& k : keys) hashes.push_back(asset_hash(k, seed));
    std::vector<std::vector<std::uint32_t>> members(buckets);
    for (std::uint32_t i = 0; i < n; ++i) members[hashes[i].bucket % buckets].push_back(i);
    std::vector<std::uint32_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return members[a].size() > members[b].size(); });

    PerfectHash ph{seed, std::vector<Displacement>(buckets, {0, 0}), std::vector<std::uint32_t>(n, 0)};
    std::vector<bool> taken(n, false);
    bool ok = true;
    for (std::uint32_t b : order) {
      if (members[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::uint32_t> slots;
          for (std::uint32_t i : members[b]) {
            std::uint32_t s = asset_slot(hashes[i], {d1, d2}, n);
            if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
            slots.push_back(s);
          }
          if (slots.size() != members[b].size()) continue;
          for (std::size_t j = 0; j < slots.size(); ++j) {
            taken[slots[j]] = true;
            ph.slot_of[members[b][j]] = slots[j];
          }
          ph.displacements[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return ph;
  }
}

PackedTable pack_front_end(std::vector<FrontEndFile> files) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  PackedTable table;
  std::vector<std::string> keys;
  for (FrontEndFile& f : files) {
    PackedAsset a;
    a.key = f.key;
    a.original_size = f.bytes.size();
    a.stored = brotli(f.bytes);
    a.page = f.key.ends_with(".html");
    if (a.page) a.inline_digests = inline_digests({reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()});
    if (f.key.ends_with(".js")) table.script_digests.push_back(script_digest(f.bytes));
    keys.push_back(f.key);
    table.assets.push_back(std::move(a));
  }
  table.hash = build_perfect_hash(keys);
  return table;
}

std::string emit_table_source(const PackedTable& t, std::string_view stamp) {
  std::string s;
  s += "// Generated by qor-embed-assets from the built front end; do not edit.\n";
  s += "// stamp " + std::string(stamp) + "\n";
  s += "#include <array>\n#include \"asset_table_data.h\"\n\nnamespace qor::assets {\nnamespace {\n\n";

  s += "constexpr std::uint8_t kBlob[] = {";
  std::vector<std::size_t> offsets;
  std::size_t offset = 0, column = 0;
  for (const PackedAsset& a : t.assets) {
    offsets.push_back(offset);
    offset += a.stored.size();
    for (std::uint8_t byte : a.stored) {
      if (column++ % 24 == 0) s += "\n ";
      s += std::to_string(byte) + ",";
    }
  }
  s += "\n};\n\n";

  s += "constexpr std::array<std::string_view, " + std::to_string(t.script_digests.size()) + "> kScriptDigests = {\n";
  for (const auto& d : t.script_digests) s += "    " + escape_literal(d) + ",\n";
  s += "};\n\n";

  std::vector<std::uint32_t> page_index(t.assets.size(), kNoPage);
  std::uint32_t pages = 0;
  for (std::size_t i = 0; i < t.assets.size(); ++i) {
    if (!t.assets[i].page) continue;
    page_index[i] = pages;
    const auto& list = t.assets[i].inline_digests;
    s += "constexpr std::array<std::string_view, " + std::to_string(list.size()) + "> kPage" + std::to_string(pages) +
         " = {";
    for (const auto& d : list) s += escape_literal(d) + ", ";
    s += "};\n";
    ++pages;
  }
  s += "\nconstexpr std::array<PageDigests, " + std::to_string(pages) + "> kPages = {{\n";
  for (std::size_t i = 0; i < t.assets.size(); ++i)
    if (page_index[i] != kNoPage)
      s += "    {" + escape_literal(t.assets[i].key) + ", kPage" + std::to_string(page_index[i]) + "},\n";
  s += "}};\n\n";

  const std::size_t n = t.assets.size();
  std::vector<std::size_t> by_slot(n);
  for (std::size_t i = 0; i < n; ++i) by_slot[t.hash.slot_of[i]] = i;
  s += "constexpr std::array<StoredAsset, " + std::to_string(n) + "> kSlots = {{\n";
  for (std::size_t slot = 0; slot < n; ++slot) {
    std::size_t i = by_slot[slot];
    const PackedAsset& a = t.assets[i];
    s += "    {" + escape_literal(a.key) + ", " + std::to_string(offsets[i]) + ", " + std::to_string(a.stored.size()) +
         ", " + std::to_string(a.original_size) + ", " +
         (page_index[i] == kNoPage ? std::string("kNoPage") : std::to_string(page_index[i])) + "},\n";
  }
  s += "}};\n\n";

  s += "constexpr std::array<std::uint32_t, " + std::to_string(n) + "> kKeyOrder = {";
  for (std::size_t i = 0; i < n; ++i) s += std::to_string(t.hash.slot_of[i]) + ", ";
  s += "};\n\n";

  s += "constexpr std::array<Displacement, " + std::to_string(t.hash.displacements.size()) + "> kDisplacements = {{";
  for (const auto& d : t.hash.displacements) s += "{" + std::to_string(d.d1) + ", " + std::to_string(d.d2) + "}, ";
  s += "}};\n\n}  // namespace\n\n";

  s += "constinit const AssetTableData kAssetTable = {\n    " + std::to_string(t.hash.hash_key) +
       "ULL, kDisplacements, kSlots, kKeyOrder, kBlob, kScriptDigests, kPages,\n};\n\n}  // namespace qor::assets\n";
  return s;
}

}  // namespace qor::assets
