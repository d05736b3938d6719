// Commands: what the web interface can invoke, how each one runs, and the
// context a handler gets.
//
// Every command is one row of the host's command table (app/command_table.cpp):
// its name, its kind and its handler, a plain function named after the
// command. The kind decides where the handler runs:
//   kSync           on the dispatching thread (the event loop), before
//                   dispatch returns; only the short commands that touch no
//                   device are synchronous;
//   kAsync          on a worker thread of the asynchronous run time;
//   kAsyncBlocking  on the pool of blocking workers (device I/O, child
//                   processes), so that neither the event loop nor the
//                   run-time workers block.
// A handler that throws (a panic included) never takes the process down: the
// fault is reported and the call ends with the command's fault answer.
#pragma once

#include <string>
#include <string_view>

#include "bridge/args.h"
#include "bridge/events.h"
#include "bridge/reply.h"
#include "bridge/services.h"

namespace vokar::bridge {

enum class CommandKind { kSync, kAsync, kAsyncBlocking };

class CommandContext {
 public:
  CommandContext(std::string_view command, std::string_view window, Services* services,
                 EventSink& events)
      : command_(command), window_(window), services_(services), events_(events) {}

  std::string_view command() const { return command_; }
  // Label of the window whose page invoked the command ("main", ...).
  std::string_view window() const { return window_; }
  // The slice `Slice` of the state created at start-up (bridge/services.h);
  // null when the host composed none, as for a handler run on its own.
  template <class Slice>
  Slice* services() const {
    return services_ ? services_->find<Slice>() : nullptr;
  }
  EventSink& events() const { return events_; }

 private:
  std::string command_;
  std::string window_;
  Services* services_;
  EventSink& events_;
};

using Handler = Reply (*)(CommandContext& ctx, Args& args);

// The answer given when a handler faults: ok or failure, and its JSON text.
struct FaultAnswer {
  bool ok = false;
  std::string_view json;  // empty: "The command {} stopped unexpectedly."
};

struct Command {
  std::string_view name;
  CommandKind kind;
  Handler handler;
  FaultAnswer on_fault{};
  // Opens a device (a serial port, a printer, a USB device, a printer on the
  // network): such a command waits on hardware that may never answer, so it
  // is never synchronous and the window never waits on it.
  bool opens_device = false;
};

inline constexpr bool kOpensDevice = true;

// The failure text of every printing command whose worker ends without a result.
inline constexpr FaultAnswer kPrintJobStopped{
    false, R"("The print job stopped unexpectedly. Please try again.")"};

Reply fault_reply(const Command& command);

}  // namespace vokar::bridge
