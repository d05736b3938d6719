// The durable replace given its content in parts: the file holds the parts
// one after the other, however many there are and whatever their sizes,
// and replaces what was there.
#include "platform/durable_file.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_text.h"
#include "support/temp_dir.h"

namespace vokar::platform {
namespace {

TEST(DurableFile, PartsAreWrittenInOrderAsOneFile) {
  testing::TempDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path()) / "state.json";
  ASSERT_TRUE(replace_file_durably(path, std::string_view("old content that is longer")));

  struct Case {
    const char* what;
    std::vector<std::string> parts;
  };
  std::vector<Case> cases;
  cases.push_back({"one part", {"{\"v\":1}"}});
  cases.push_back({"no parts", {}});
  cases.push_back({"empty parts among others", {"", "a", "", "", "bc", ""}});
  // More parts than one write takes, of sizes from nothing to 64 KiB.
  Case many{"3,000 parts", {}};
  for (int i = 0; i < 3000; ++i) {
    const std::size_t size = i % 5 == 0 ? 0 : i % 1000 == 1 ? 65536 : static_cast<std::size_t>(i * 7919 % 900);
    many.parts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
  cases.push_back(many);

  for (const Case& c : cases) {
    std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
    std::string joined;
    for (std::string_view v : views) joined.append(v);
    ASSERT_TRUE(replace_file_durably(path, views)) << c.what;
    EXPECT_EQ(read_file_text(path), joined) << c.what;
  }
}

}  // namespace
}  // namespace vokar::platform
