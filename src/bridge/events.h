// EventSink: how the host pushes events to the web interface ("lan-hub:changed",
// "lan-hub:rpc"). The desktop shell delivers them to every web view; the
// headless host writes them as lines. emit() may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vokar::bridge {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the event's payload as compact JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Drops every event; used where no front end listens.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace vokar::bridge
