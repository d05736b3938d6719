// The protocol constants and the branch hash against the independent
// vectors in tests/data/lan-protocol.json.
#include "hub/protocol.h"


#include <gtest/gtest.h>

#include "core/json.h"
#include "support/lan_vectors.h"

namespace vokar::hub {
namespace {

TEST(Protocol, ConstantsAndBranchHashesMatchTheVectors) {
  auto v = testing::lan_vectors();
  EXPECT_EQ(kProtocolTag, v["protocol_tag"].get<std::string>());
  EXPECT_EQ(kBoardLabel, v["board_label"].get<std::string>());
  EXPECT_EQ(kBranchHashWord, v["branch_hash_word"].get<std::string>());
  ASSERT_FALSE(v["branch_hash"].empty());
  for (const auto& c : v["branch_hash"]) {
    EXPECT_EQ(branch_hash(c["shop"].get<std::string>(), c["branch"].get<std::string>()),
              c["hash"].get<std::string>())
        << c.dump();
  }
}

TEST(Protocol, BranchHashTrimsUnicodeWhiteSpaceAndKeepsInnerText) {
  // A no-break space pasted from a word processor does not change the hash.
  EXPECT_EQ(branch_hash("\xC2\xA0Shop 1\t", "Main"), branch_hash("Shop 1", "Main"));
  EXPECT_NE(branch_hash("Shop1", "Main"), branch_hash("Shop 1", "Main"));
  // The separator keeps "a|b" + "c" apart from "a" + "b|c".
  EXPECT_NE(branch_hash("ab", "c"), branch_hash("a", "bc"));
}

}  // namespace
}  // namespace vokar::hub
