/*
 * Checks how raw real-time printer replies become the status JSON. Each case sends up to three
 * reply bytes through decode_status_bytes, then status_to_json and core::write_json, and compares
 * the complete text, so key order and an absent "detail" count too. A separate test covers the
 * answer built without any reply, when the printer could not be reached.
 */
#include "printing/status.h"

#include <gtest/gtest.h>

namespace vokar::printing {
namespace {

struct StatusByteCase {
  // Filled in the order r1, r2, r4; an empty optional stands for a reply that never came.
  StatusReplies replies;
  const char* json;
};

TEST(DecodeStatusBytes, ReadsTheRealTimeReplies) {
  const std::optional<uint8_t> none;
  // A byte with the wrong fixed bits (0x00, 0x92, 0x13) counts as no reply, so its fields turn
  // null or "unknown". With 0x12, 0x16, 0x72 both cover and paper need attention, and the cover
  // supplies the detail.
  const StatusByteCase cases[] = {
      {{0x12, 0x12, 0x12},
       R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"ok"})"},
      {{0x1A, 0x12, 0x12},
       R"({"state":"offline","reachable":true,"online":false,"cover_open":false,"paper":"ok","detail":"The printer is offline."})"},
      {{0x12, 0x16, 0x72},
       R"({"state":"attention","reachable":true,"online":true,"cover_open":true,"paper":"out","detail":"The printer cover is open."})"},
      {{0x12, 0x32, 0x12},
       R"({"state":"attention","reachable":true,"online":true,"cover_open":false,"paper":"out","detail":"The printer is out of paper."})"},
      {{0x12, 0x12, 0x1E},
       R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
      {{0x1A, 0x12, 0x1E},
       R"({"state":"offline","reachable":true,"online":false,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
      {{0x00, 0x12, 0x12},
       R"({"state":"ready","reachable":true,"online":null,"cover_open":false,"paper":"ok"})"},
      {{0x00, none, 0x1E},
       R"({"state":"ready","reachable":true,"online":null,"cover_open":null,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
      {{0x12, none, 0x72},
       R"({"state":"attention","reachable":true,"online":true,"cover_open":null,"paper":"out","detail":"The printer is out of paper."})"},
      {{0x92, 0x12, none},
       R"({"state":"unknown","reachable":true,"online":null,"cover_open":false,"paper":"unknown"})"},
      {{0x12, none, none},
       R"({"state":"ready","reachable":true,"online":true,"cover_open":null,"paper":"unknown"})"},
      {{none, none, none},
       R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"The printer is reachable but does not report its status."})"},
      {{0x13, 0x02, 0xFF},
       R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"The printer is reachable but does not report its status."})"},
  };
  // A missing reply prints as 238 (0xEE), a value no case uses; int() keeps the bytes from
  // printing as characters.
  for (const StatusByteCase& c : cases)
    EXPECT_EQ(core::write_json(status_to_json(decode_status_bytes(c.replies))), c.json)
        << int(c.replies.r1.value_or(0xEE)) << " " << int(c.replies.r2.value_or(0xEE)) << " "
        << int(c.replies.r4.value_or(0xEE));
}

TEST(PrinterStatus, FixedAnswers) {
  // Online stays null because nothing answered, while the state is still "offline".
  EXPECT_EQ(
      core::write_json(status_to_json(status_unreachable("Could not reach the printer at h:1."))),
      R"({"state":"offline","reachable":false,"online":null,"cover_open":null,"paper":"unknown","detail":"Could not reach the printer at h:1."})");
}

}  // namespace
}  // namespace vokar::printing
