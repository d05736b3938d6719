// The tills' fiscal journals: stored as sent, checked per register.
#include "server/fiscal.h"

namespace vokar::server {

using core::Json;

// sha256_hex gives bytea input: "\\x" and lower-case hex.
bool FiscalChain::add(int64_t seq, std::string_view body, std::string_view hash) {
  // Entries have to come in order of seq. The first problem is final: later calls return false and
  // leave broken_at_ at the place where the chain first failed.
  if (problem_ != Problem::kNone) return false;
  if (seq != expected_) {
    // The break is placed at the entry that was expected, not the one that came: if 5 is due and 7
    // arrives, broken_at_ is 5.
    problem_ = Problem::kMissing;
    broken_at_ = expected_;
    return false;
  }
  auto parsed = core::parse_json(body);
  // The body must be a list of eight whose item 1 is its own seq and whose item 7 is the hash of
  // the entry before, which ties each entry to its predecessor. The size is tested before any item
  // is read. substr(2) drops the "\\x" so that the computed hash compares with the stored hex.
  bool whole = parsed && parsed->is_array() && parsed->size() == 8 && core::as_int64((*parsed)[1]) == seq &&
               (*parsed)[7].is_string() && (*parsed)[7].get<std::string>() == prev_ && sha256_hex(body).substr(2) == hash;
  if (!whole) {
    problem_ = Problem::kChanged;
    broken_at_ = seq;
    return false;
  }
  prev_ = std::string(hash);
  ++expected_;
  return true;
}

// Has to run before apply_fiscal_batch, which reads seq, body and hash without testing them. It
// looks only at shape and size; whether a hash fits its body is found out by FiscalChain.
void check_fiscal_batch(const Json& list) {
  if (!list.is_array()) bad_request("fiscal must be a list.");
  if (list.size() > kPushFiscalCap) bad_request("fiscal holds more than " + std::to_string(kPushFiscalCap) + " items.");
  for (const auto& e : list) {
    if (!e.is_object()) bad_request("Every fiscal journal entry must be an object.");
    auto seq = e.contains("seq") ? core::as_int64(e["seq"]) : std::nullopt;
    if (!seq || *seq < 1) bad_request("A fiscal journal entry's seq must be a whole number from 1.");
    auto body = e.find("body");
    // A zero character is refused because a PostgreSQL text column cannot hold one.
    if (body == e.end() || !body->is_string() || body->get_ref<const std::string&>().size() > kFiscalBodyMax ||
        body->get_ref<const std::string&>().find('\0') != std::string::npos) {
      bad_request("A fiscal journal entry's body must be text of at most 64 KiB.");
    }
    auto hash = e.find("hash");
    if (hash == e.end() || !hash->is_string() || hash->get_ref<const std::string&>().size() > 128) {
      bad_request("A fiscal journal entry's hash must be text.");
    }
  }
}

Json apply_fiscal_batch(Ctx& ctx, const Json& list) {
  Json out = Json::array();
  if (list.empty()) return out;
  // One statement for the batch; an entry already kept stays as it was.
  Json rows = Json::array();
  for (const auto& e : list) rows.push_back(Json{{"seq", *core::as_int64(e["seq"])}, {"body", e["body"]}, {"hash", e["hash"]}});
  ctx.sql(
      "INSERT INTO fiscal_entries (organisation_id, shop_id, register_id, seq, body, hash) "
      "SELECT $1, $2, $3, x.seq, x.body, x.hash FROM jsonb_to_recordset($4::jsonb) AS x(seq bigint, body text, hash text) "
      "ON CONFLICT (register_id, seq) DO NOTHING",
      {ctx.caller.organisation_id, ctx.caller.shop_id, ctx.caller.register_id, core::write_json(rows)});
  // Every entry is reported as done, also one that was already kept, so sending a batch again gets
  // the same answer.
  for (const auto& e : list) out.push_back(Json{{"seq", e["seq"]}, {"status", "done"}});
  return out;
}

namespace {

constexpr int64_t kCheckPage = 2000;

Json register_check(Ctx& ctx, const std::string& register_id) {
  FiscalChain chain;
  int64_t after = 0;
  int64_t last = 0;
  for (;;) {
    // Pages by the last seq seen instead of an offset. Starting from 0 misses nothing, since
    // accepted seqs begin at 1.
    auto r = ctx.sql("SELECT seq, body, hash FROM fiscal_entries WHERE register_id = $1 AND seq > $2 ORDER BY seq LIMIT $3",
                     {register_id, std::to_string(after), std::to_string(kCheckPage)});
    for (int i = 0; i < r.size(); ++i) {
      last = r.integer(i, 0);
      // Leaves only the loop over the page; the test below it ends the walk.
      if (!chain.add(last, r.text(i, 1), r.text(i, 2))) break;
    }
    // A short page is the last one. A journal of exactly 2000 entries takes a second query, which
    // finds no rows.
    if (chain.problem() != FiscalChain::Problem::kNone || r.size() < kCheckPage) break;
    after = last;
  }
  Json out{{"entries", chain.entries()}, {"ok", chain.problem() == FiscalChain::Problem::kNone}};
  // Asked for separately because the walk stops at a break, where `last` is the failing entry and
  // not the journal's end.
  out["lastSeq"] = ctx.sql("SELECT max(seq) FROM fiscal_entries WHERE register_id = $1", {register_id}).integer(0, 0);
  if (chain.problem() == FiscalChain::Problem::kNone) {
    out["brokenAt"] = nullptr;
    out["problem"] = nullptr;
  } else {
    out["brokenAt"] = chain.broken_at();
    out["problem"] = chain.problem() == FiscalChain::Problem::kMissing ? "missing" : "changed";
  }
  return out;
}

}  // namespace

Reply route_journal_check(Ctx& ctx) {
  // This query keeps the check to the caller's organisation, as register_check filters by register
  // alone. Registers without entries are left out, so max(seq) there has a value.
  auto regs = ctx.sql(
      "SELECT g.id, g.name, g.tag, s.name FROM registers g JOIN shops s ON s.id = g.shop_id WHERE g.organisation_id = $1 "
      "AND EXISTS (SELECT 1 FROM fiscal_entries f WHERE f.register_id = g.id) ORDER BY s.name, g.name, g.id",
      {ctx.caller.organisation_id});
  Json registers = Json::array();
  for (int i = 0; i < regs.size(); ++i) {
    Json r = register_check(ctx, regs.text(i, 0));
    r["registerId"] = regs.text(i, 0);
    r["register"] = regs.text(i, 1);
    r["tag"] = regs.text(i, 2);
    r["shop"] = regs.text(i, 3);
    registers.push_back(std::move(r));
  }
  return json_reply(200, Json{{"registers", registers}});
}

}  // namespace vokar::server
