/*
 * Takes an invocation through lookup, permission and argument checks, then runs its handler on the
 * calling thread or queues it on the runtime. Whichever stage ends the call answers through the
 * completion. Queued work refers back to the dispatcher and to the command table, so both must
 * outlive the jobs.
 */
#include "bridge/dispatcher.h"

#include <memory>

#include "core/fault.h"

namespace vokar::bridge {

Reply fault_reply(const Command& command) {
  // A command's own fault answer may count as a success or a failure; without one, a general
  // sentence naming the command is used.
  if (!command.on_fault.json.empty())
    return Reply{command.on_fault.ok, std::string(command.on_fault.json)};
  return fail_text("The command " + std::string(command.name) + " stopped unexpectedly.");
}

Dispatcher::Dispatcher(std::span<const Command> table, Acl acl, Runtime& runtime,
                       EventSink& events, Services* services)
    : acl_(std::move(acl)), runtime_(runtime), events_(events), services_(services) {
  // The map keeps views and pointers into the table instead of copies. If a name occurs twice,
  // emplace keeps the first row.
  for (const Command& c : table) commands_.emplace(c.name, &c);
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second;
}

void Dispatcher::run(const Command& command, Invocation& invocation, const Completion& done) {
  Reply reply;
  bool completed = core::run_guarded([&] {
    CommandContext ctx(command.name, invocation.window, services_, events_);
    Args args(command.name, invocation.args);
    reply = command.handler(ctx, args);
  });
  // Called outside the guard, so a fault in the completion is not taken for a handler fault and
  // answered a second time.
  done(completed ? std::move(reply) : fault_reply(command));
}

void Dispatcher::dispatch(Invocation invocation, Completion done) {
  const Command* command = find(invocation.command);
  if (!command) return done(fail_text("command " + invocation.command + " not found"));
  // Tested before the arguments, so a window without permission gets this answer even when its
  // arguments are unreadable.
  if (!acl_.allows(invocation.window, command->name))
    return done(fail_text("Command " + invocation.command + " not allowed by ACL"));
  if (invocation.args_error)
    return done(fail_text("invalid args for command `" + invocation.command + "`: " + *invocation.args_error));
  // Lets a caller leave the arguments of a command out by sending null.
  if (invocation.args.is_null()) invocation.args = core::Json::object();
  if (!invocation.args.is_object())
    return done(fail_text("invalid args for command `" + invocation.command +
                          "`: expected an object of named arguments, found " +
                          core::describe_type(invocation.args)));

  if (command->kind == CommandKind::kSync) return run(*command, invocation, done);

  // The shared pointer keeps the job copyable and lets its copies use one invocation, which run()
  // needs as a mutable object. `done` is copied, not moved, because it is still needed below.
  auto job = [this, command, inv = std::make_shared<Invocation>(std::move(invocation)), done] {
    run(*command, *inv, done);
  };
  bool queued = command->kind == CommandKind::kAsync ? runtime_.spawn(job)
                                                     : runtime_.spawn_blocking(job);
  // A job that was not queued will not answer, so the fault answer is sent from here.
  if (!queued) done(fault_reply(*command));
}

}  // namespace vokar::bridge
