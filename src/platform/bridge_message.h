// The page side of the command bridge as both shells read it.
//
// A page posts one JSON object per call: {"cmd": name, "args": {...}}, and
// where the web view's channel has no reply of its own (WebView2) also
// "id", the call's number within its page, and "page", a token the page drew
// when its document was made. The answer goes back as
// {"reply": id, "page": token, "ok": bool, "value": ...}.
//
// A member given twice or nesting too deep inside "args" does not lose the
// call: the rest of the message still says whom to answer, and the bridge
// answers with its "invalid args" text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/reply.h"

namespace vokar::platform {

// Longest page token kept; a longer one is not echoed.
inline constexpr std::size_t kPageTokenLimit = 64;

struct BridgeMessage {
  // The call's number, when the message has a readable one; without it a
  // WebView2 page cannot be answered.
  std::optional<std::int64_t> id;
  std::string page;
  // The call to dispatch, or, when the message holds none, the answer to
  // send at once.
  std::optional<bridge::Invocation> invocation;
  bridge::Reply refusal;
};

// Reads one message of the window labelled `window` (the label the view was
// built for, never anything the page says).
BridgeMessage read_bridge_message(std::string_view text, std::string_view window);

// The answer to call `id` of page `page`, as the WebView2 script reads it.
std::string write_bridge_reply(std::int64_t id, std::string_view page, const bridge::Reply& reply);

// Which document of a window a reply belongs to. Call numbers start again
// in every document, so an answer that arrives after a reload (F5, a
// renderer restart, a recreated web view) must not settle the new
// document's call of the same number: each document gets a generation,
// drawn from one counter for all windows (a window closed and opened again
// under the same label never meets its old generations), and a reply is
// delivered only while the generation it was asked in is still the
// window's. Used on the event-loop thread only.
class ReplyBinding {
 public:
  using Generation = std::uint64_t;
  // A new document was committed in `window` (or its web view was made).
  void new_document(std::string_view window);
  // The generation a message arriving now belongs to (0: no document).
  Generation current(std::string_view window) const;
  // Whether an answer asked in `asked` may still be delivered.
  bool delivers(std::string_view window, Generation asked) const;
  // The window is gone: nothing asked in it is delivered any more.
  void forget(std::string_view window);

 private:
  Generation next_ = 0;
  std::map<std::string, Generation, std::less<>> documents_;
};

}  // namespace vokar::platform
