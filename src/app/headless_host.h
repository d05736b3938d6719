// The headless host: the command table without any window, spoken as
// newline-delimited JSON over two file descriptors (standard input and
// output). Tests, benchmarks and a head-less hub PC drive the host this way.
//
//   request  {"id": <number|string>, "cmd": "<command>", "args": {...}, "window": "main"}
//            (`args` defaults to {}, `window` to "main"; the ACL applies to it)
//   answer   {"id": ..., "ok": <result>} or {"id": ..., "error": <failure value>},
//            written when the command finishes, so asynchronous answers may
//            come out of order
//   event    {"event": "<name>", "payload": <value>}
//   a line that is not an object with a text `cmd` (and a number or text
//   `id`) is answered {"id": null, "error": "<description>"}; `args` that
//   cannot be read (a member given twice, nesting too deep) in a line whose
//   `id` and `cmd` can are answered to that id with the bridge's text,
//   "invalid args for command `<command>`: <reason>".
// At end of input the host runs `on_end` (stops what runs, e.g. the kitchen
// hub), answers everything still pending and returns 0.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "bridge/events.h"

namespace vokar::app {

// Writes whole lines to a file descriptor from any thread.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write_line(std::string line);

 private:
  int fd_;
  std::mutex mutex_;
};

// Events as {"event": ..., "payload": ...} lines.
class LineEventSink final : public bridge::EventSink {
 public:
  explicit LineEventSink(LineWriter& out) : out_(out) {}
  void emit(std::string_view event, std::string payload_json) override;

 private:
  LineWriter& out_;
};

// Handles one request line; the answer is written when the command finishes.
void handle_request_line(std::string_view line, bridge::Dispatcher& dispatcher, LineWriter& out);

// Reads requests from `in_fd` until end of input; see above.
int run_headless_host(int in_fd, bridge::Dispatcher& dispatcher, bridge::Runtime& runtime,
                      LineWriter& out, const std::function<void()>& on_end);

}  // namespace vokar::app
