// A reply that cannot be sealed is no reply: when the system's cipher fails,
// the hub answers 503 "busy" instead of a 200 whose envelope holds nothing.
//
// This binary puts a pass-through in front of OpenSSL's EVP_EncryptFinal_ex
// that fails on demand (the executable's own definition is the one linked);
// the rest is the real hub over a real loopback connection.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "hub/engine_routes.h"
#include "hub/state_file.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace {
std::atomic<bool> g_fail_encryption{false};
}  // namespace

extern "C" int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  using Real = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "EVP_EncryptFinal_ex"));
  if (g_fail_encryption.load() || real == nullptr) return 0;
  return real(ctx, out, outl);
}

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using core::Json;

TEST(SealFailure, AReplyThatCannotBeSealedIsAnsweredBusy) {
  vokar::testing::TempDir dir;
  const Key branch = testing::test_branch_key();
  auto engine = std::make_shared<TicketEngine>(fresh_state("0123456789abcdef"),
                                               std::filesystem::path(dir.path()) / "lan-hub" / "state.json",
                                               core::system_clock());
  auto shared = SharedHub::create(HubIdentity{"hub-1", "0123456789abcdef", branch},
                                  std::make_shared<EngineRoutes>(engine));
  auto server = HubServer::start(shared, "127.0.0.1", 0);
  ASSERT_TRUE(server) << server.error();
  auto feed = [&] {
    return testing::post("/v1/feed", testing::sealed_request(branch, "/v1/feed", "kds1", core::hub_clock_ms(),
                                                             R"({"since":0,"wait":0})"));
  };

  std::string request = feed();  // sealed while the cipher still works
  g_fail_encryption.store(true);
  testing::Client client((*server)->port(), 10);
  testing::Response r = client.exchange(request);
  g_fail_encryption.store(false);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"error":"busy"})");
  EXPECT_EQ(shared->refused(), 1u);

  // The cipher works again: so does the hub.
  r = client.exchange(feed());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(testing::open_reply(branch, "/v1/feed", "kds1", r.body)["seq"], 0);
  (*server)->stop();
}

}  // namespace
}  // namespace vokar::hub
