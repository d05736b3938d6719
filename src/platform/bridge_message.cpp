/*
 * Reads a page's posted message into either a call to dispatch or a ready refusal, formats the
 * answer, and tells whether its document still exists. The result is filled step by step, so an
 * early return keeps what was read before it. For the binding to work, a message's generation is
 * taken on arrival and checked again before its answer is delivered.
 */
#include "platform/bridge_message.h"

#include "core/json.h"

namespace vokar::platform {

BridgeMessage read_bridge_message(std::string_view text, std::string_view window) {
  BridgeMessage out;
  // Set first so that every early return below carries an answer; id and page are read before the
  // command for the same reason.
  out.refusal = bridge::fail_text("a bridge message needs a command name");
  auto parsed = core::parse_json_apart(text, "args");
  if (!parsed || !parsed->value.is_object()) return out;
  core::Json& message = parsed->value;
  if (auto id = message.find("id"); id != message.end()) {
    if (auto n = core::as_int64(*id); n && id->is_number_integer()) out.id = *n;
  }
  if (auto page = message.find("page"); page != message.end() && page->is_string()) {
    const auto& token = page->get_ref<const std::string&>();
    if (token.size() <= kPageTokenLimit) out.page = token;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return out;
  bridge::Invocation invocation;
  invocation.command = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) invocation.args = std::move(*args);
  invocation.args_error = std::move(parsed->member_error);
  invocation.window = std::string(window);
  out.invocation = std::move(invocation);
  return out;
}

std::string write_bridge_reply(std::int64_t id, std::string_view page, const bridge::Reply& reply) {
  // The reply's value is inserted unescaped, so it must already be JSON text.
  return "{\"reply\":" + core::write_json(core::Json(id)) +
         ",\"page\":" + core::write_json(core::Json(std::string(page))) +
         ",\"ok\":" + (reply.ok ? "true" : "false") + ",\"value\":" + reply.json + "}";
}

void ReplyBinding::new_document(std::string_view window) {
  // Counting starts at 1, which leaves 0 for no document. If one window gets 1, a second 2, and
  // the first reloads, it holds 3 and an answer asked in 1 is dropped.
  documents_.insert_or_assign(std::string(window), ++next_);
}

ReplyBinding::Generation ReplyBinding::current(std::string_view window) const {
  auto it = documents_.find(window);
  return it == documents_.end() ? 0 : it->second;
}

bool ReplyBinding::delivers(std::string_view window, Generation asked) const {
  // An unknown window's generation is 0 too, so without the first test 0 would match 0.
  return asked != 0 && current(window) == asked;
}

void ReplyBinding::forget(std::string_view window) {
  if (auto it = documents_.find(window); it != documents_.end()) documents_.erase(it);
}

}  // namespace vokar::platform
