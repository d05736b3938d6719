#include "store/store_commands.h"

#include <gtest/gtest.h>

#include "store/record_store.h"
#include "store/store_services.h"
#include "support/commands.h"
#include "support/temp_dir.h"

namespace vokar::store {
namespace {

using core::Json;

class StoreCommandsTest : public ::testing::Test {
 protected:
  StoreCommandsTest() {
    host_.services.record_store = std::make_shared<RecordStore>(record_store_path(dir_.path()));
  }
  bridge::Reply call(bridge::Handler handler, std::string_view name, const char* args_json) {
    return host_.call(handler, name, core::parse_json(args_json).value());
  }

  vokar::testing::TempDir dir_;
  vokar::testing::CommandHarness<StoreServices> host_;
};

TEST_F(StoreCommandsTest, AnswersWithRowsNullInfoOrAStoreErrorObject) {
  EXPECT_EQ(call(local_store_batch, "local_store_batch",
                 R"J({"statements":[["CREATE TABLE t (a INTEGER, b TEXT)"],
                                   {"sql":"INSERT INTO t VALUES (?, ?)","params":[1,"x"]}]})J"),
            bridge::ok_null());
  EXPECT_EQ(call(local_store_query, "local_store_query", R"({"sql":"SELECT * FROM t","params":[]})"),
            bridge::ok_raw(R"([{"a":1,"b":"x"}])"));
  EXPECT_EQ(call(local_store_query, "local_store_query", R"({"sql":"SELECT 0.5","params":[]})"),
            (bridge::Reply{false,
                           R"({"code":"invalid","message":"column 0.5 holds a float; floats never cross the bridge"})"}));
  auto info = call(local_store_info, "local_store_info", "{}");
  ASSERT_TRUE(info.ok);
  auto fields = core::parse_json(info.json).value();
  EXPECT_EQ(fields["journalMode"], "wal");
  EXPECT_EQ(info.json.rfind(R"({"path":")", 0), 0u);
}

TEST_F(StoreCommandsTest, MalformedArgumentsAreRefusedByTheBridge) {
  const std::tuple<bridge::Handler, const char*, const char*, const char*> cases[] = {
      {local_store_query, "local_store_query", R"({"sql":"SELECT 1"})",
       "command local_store_query missing required key params"},
      {local_store_query, "local_store_query", R"({"sql":"SELECT 1","params":"x"})",
       "invalid args `params` for command `local_store_query`: invalid type: a string, expected an array"},
      {local_store_batch, "local_store_batch", R"({})",
       "command local_store_batch missing required key statements"},
      {local_store_batch, "local_store_batch", R"({"statements":[{"params":[]}]})",
       "invalid args `statements` for command `local_store_batch`: missing field `sql`"},
  };
  for (const auto& [handler, name, args, text] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call(handler, name, args), bridge::fail_text(text));
  }
}

}  // namespace
}  // namespace vokar::store
