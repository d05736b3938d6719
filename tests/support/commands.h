// The harness for tests of command handlers: the start-up state composed of
// the slices a suite needs, an event sink that drops events unless a test
// gives its own, and call(), which runs a handler as the dispatcher does.
//
//   testing::CommandHarness<store::StoreServices> host;
//   host.services.record_store = ...;
//   EXPECT_EQ(host.call(local_store_info, "local_store_info"), ...);
//
// A suite of the application's own commands passes app::AppServices, which
// is already a composition.
#pragma once

#include <concepts>
#include <string_view>

#include "bridge/args.h"
#include "bridge/command.h"
#include "bridge/events.h"
#include "bridge/services.h"
#include "core/json.h"

namespace vokar::testing {

// bridge::Services made of `Slices`.
template <class... Slices>
struct ComposedServices : bridge::Services, Slices... {};

template <class Whole>
  requires std::derived_from<Whole, bridge::Services>
struct ComposedServices<Whole> : Whole {};

template <class... Slices>
class CommandHarness {
 public:
  ComposedServices<Slices...> services;

  // Events go to `sink` from now on (it must outlive the calls).
  void send_events_to(bridge::EventSink& sink) { events_ = &sink; }

  // Runs `handler` as command `command` invoked from `window` with `args`.
  bridge::Reply call(bridge::Handler handler, std::string_view command,
                     const core::Json& args = core::Json::object(), std::string_view window = "main") {
    bridge::CommandContext ctx(command, window, &services, *events_);
    bridge::Args reader(command, args);
    return handler(ctx, reader);
  }

 private:
  bridge::NullEventSink dropped_;
  bridge::EventSink* events_ = &dropped_;
};

}  // namespace vokar::testing
