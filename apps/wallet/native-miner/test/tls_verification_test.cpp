// The mining client verifies the server's certificate against the system store: a TLS server on
// loopback with a self-signed certificate (made here, at test time) is refused during the handshake.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "qor/miner/mining_api.h"

namespace qor::miner {
namespace {

using namespace std::chrono_literals;

// Holds a P-256 key and a certificate signed by that same key, so no authority in the system store
// vouches for it. The destructor frees both. The test's SSL_CTX holds references of its own, so
// either side may be released first.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour ahead, so the dates give the client no ground for
    // refusal.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Names the address the client dials, which leaves the unknown issuer as the reason to refuse.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signed last, because the signature covers every field set above.
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(MiningApiTls, ASelfSignedServerIsRefused) {
  SelfSigned identity;
  ASSERT_NE(identity.key, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate(ctx, identity.cert), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx, identity.key), 1);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed port asks the system for a free one, and getsockname then writes the chosen port
  // back into addr.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  std::atomic<int> handshake = 0;  // 1: completed, -1: failed
  std::thread server([&] {
    // The wait is bounded so that join returns even if no client connects; handshake then stays 0
    // and the final check fails.
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const int fd = ::accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    handshake = SSL_accept(ssl) == 1 ? 1 : -1;
    SSL_free(ssl);
    ::close(fd);
  });
  auto client = MiningHttpClient::create();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  const auto outcome = mining_api_request(*client, url, kStatusPath, nullptr, MiningClock::now() + 2s);
  // Joined before ctx and the listener are released, since the thread uses both, and before any
  // assertion that could return while the thread is still joinable.
  server.join();
  ::close(listener);
  SSL_CTX_free(ctx);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Mining API request failed");
  EXPECT_EQ(handshake.load(), -1) << "the client broke off the handshake over the unknown certificate";
}

}  // namespace
}  // namespace qor::miner
