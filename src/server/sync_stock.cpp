// A till's deliveries and counts, pushed with its sales. Each is booked
// once by the till's id of it (till_stock_writes): a push that finds the id
// booked answers with that booking. A refused write books nothing and is
// not remembered, so sent again it is judged again.
#include "server/sync_stock.h"

namespace vokar::server {

using core::Json;

namespace {

std::string client_uuid_of(const Json& doc) {
  std::string id = need_text(doc, "clientUuid", 64);
  if (id.empty()) bad_request("clientUuid must not be empty.");
  return id;
}

// The booking of this id already made, if any.
std::optional<std::string> booked_before(Ctx& ctx, const std::string& client_uuid, const char* kind) {
  auto r = ctx.sql("SELECT kind, reference::text FROM till_stock_writes WHERE organisation_id = $1 AND client_uuid = $2",
                   {ctx.caller.organisation_id, client_uuid});
  if (r.empty()) return std::nullopt;
  if (r.text(0, 0) != kind) bad_request("clientUuid \"" + client_uuid + "\" was already used for another write.");
  return r.text(0, 1);
}

// Written after the booking (every refusal comes before it). The same id
// booked at the same moment through another connection makes this insert
// fail on the key once that one commits: the batch is then applied again
// and finds that booking.
void remember(Ctx& ctx, const std::string& client_uuid, const char* kind, const std::string& reference) {
  ctx.sql(
      "INSERT INTO till_stock_writes (organisation_id, client_uuid, kind, register_id, reference) "
      "VALUES ($1, $2, $3, $4, $5::uuid)",
      {ctx.caller.organisation_id, client_uuid, kind, ctx.caller.register_id, reference});
}

// "Counted at the till by Léa: shelf 2", from the document's "by" and "note".
std::string till_note(const Json& doc, const char* done) {
  std::string by = opt_text(doc, "by", 200).value_or("");
  std::string note = opt_text(doc, "note", 500).value_or("");
  std::string out = std::string(done) + " at the till" + (by.empty() ? "" : " by " + by);
  return note.empty() ? out : out + ": " + note;
}

}  // namespace

TillStockBooking push_delivery(Ctx& ctx, const Json& doc) {
  std::string client_uuid = client_uuid_of(doc);
  std::string order = need_text(doc, "purchaseOrderId", 40);
  if (!is_uuid(order)) bad_request("purchaseOrderId must be a purchase order's id.");
  std::string at = need_time(doc, "receivedAt", "");
  if (ctx.sql("SELECT $1::timestamptz > now() + interval '5 minutes'", {at}).boolean(0, 0)) {
    bad_request("\"receivedAt\" lies in the future.");
  }
  auto lines = doc.find("lines");
  if (lines == doc.end() || !lines->is_array()) bad_request("\"lines\" must be a list.");
  if (lines->empty()) bad_request("\"lines\" must not be empty.");
  if (lines->size() > 500) bad_request("\"lines\" holds more than 500 lines.");
  (void)opt_text(doc, "note", 500);
  (void)opt_text(doc, "by", 200);
  if (auto before = booked_before(ctx, client_uuid, "delivery")) return {client_uuid, *before};
  if (ctx.sql("SELECT 1 FROM purchase_orders WHERE id = $1 AND organisation_id = $2", {order, ctx.caller.organisation_id})
          .empty()) {
    bad_request("There is no purchase order with the id \"" + order + "\".");
  }
  Json receipt = book_delivery(ctx, order, *lines, at);
  std::string id = receipt["id"].get<std::string>();
  remember(ctx, client_uuid, "delivery", id);
  return {client_uuid, id};
}

TillStockBooking push_count(Ctx& ctx, const Json& doc) {
  std::string client_uuid = client_uuid_of(doc);
  if (ctx.caller.branch_id.empty()) bad_request("This till belongs to no branch: its counts cannot be booked.");
  (void)need_time(doc, "countedAt", "");
  std::string note = till_note(doc, "Counted");
  if (auto before = booked_before(ctx, client_uuid, "count")) return {client_uuid, *before};
  Json booked = book_count(ctx, ctx.caller.branch_id, doc, note);
  std::string id = booked["id"].get<std::string>();
  remember(ctx, client_uuid, "count", id);
  return {client_uuid, id};
}

}  // namespace vokar::server
