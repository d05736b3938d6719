// Dispatcher: carries one invocation from a page (or the headless host) to
// its handler and the reply back.
//
// Order of checks: the command must exist ("command {} not found"), the
// calling window must be allowed to run it ("Command {} not allowed by
// ACL"), and its arguments must be a readable JSON object ("invalid args
// for command `{}`: {}"); then the handler runs
// where the command's kind says (see command.h). `done` is called exactly
// once, from the thread that finished the command; for a synchronous
// command, before dispatch() returns.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "bridge/acl.h"
#include "bridge/command.h"
#include "bridge/events.h"
#include "bridge/runtime.h"
#include "core/json.h"

namespace vokar::bridge {

struct Invocation {
  std::string command;
  core::Json args = core::Json::object();
  std::string window = "main";
  // Why the caller's arguments could not be read (a member given twice,
  // nesting too deep), when the rest of its message could; answered with
  // the bridge's "invalid args" text once the command and window pass.
  std::optional<std::string> args_error{};
};

using Completion = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(std::span<const Command> table, Acl acl, Runtime& runtime, EventSink& events,
             Services* services);

  void dispatch(Invocation invocation, Completion done);

  const Command* find(std::string_view name) const;
  EventSink& events() const { return events_; }

 private:
  void run(const Command& command, Invocation& invocation, const Completion& done);

  std::unordered_map<std::string_view, const Command*> commands_;
  Acl acl_;
  Runtime& runtime_;
  EventSink& events_;
  Services* services_;
};

}  // namespace vokar::bridge
