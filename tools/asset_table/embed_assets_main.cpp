// qor-embed-assets <dist folder> <output .cpp>: writes the embedded asset table of the built front end.
// Runs on every build; the output is rewritten only when the front end (or this tool) changed, so the
// table is recompiled exactly when new files or new hashed names appear.
#include <openssl/evp.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "asset_pack.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

// Hash of this tool and every input file, so unchanged inputs skip the slow compression.
std::string input_stamp(const std::vector<qor::assets::FrontEndFile>& files) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::string self = read_text("/proc/self/exe");
  EVP_DigestUpdate(md, self.data(), self.size());
  for (const auto& f : files) {
    std::string head = f.key + '\0' + std::to_string(f.bytes.size()) + '\0';
    EVP_DigestUpdate(md, head.data(), head.size());
    EVP_DigestUpdate(md, f.bytes.data(), f.bytes.size());
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qor-embed-assets <dist folder> <output .cpp>\n");
    return 2;
  }
  try {
    const fs::path out = argv[2];
    auto files = qor::assets::read_front_end(argv[1]);
    const std::string stamp = input_stamp(files);
    const std::string old = read_text(out);
    if (old.find("// stamp " + stamp + "\n") != std::string::npos) return 0;

    std::string source = qor::assets::emit_table_source(qor::assets::pack_front_end(std::move(files)), stamp);
    if (source == old) return 0;
    fs::path tmp = out;
    tmp += ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o << source;
      if (!o.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qor-embed-assets: %s\n", e.what());
    return 1;
  }
}
