/*
 * Runs commands for a program at the other end of two descriptors, one JSON text per line.
 * run_headless_host cuts the input into lines, handle_request_line checks each and passes it to
 * the dispatcher, and a callback writes the answer once the command finishes. Answers and events
 * share one LineWriter, whose mutex keeps their lines whole. Callbacks hold a reference to that
 * writer, so it must outlive every pending command.
 */
#include "app/headless_host.h"

#include <algorithm>
#include <cerrno>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/json.h"

namespace vokar::app {

using core::Json;

namespace {
// The C library's read and write: counts are unsigned int on Windows.
#ifdef _WIN32
using IoCount = unsigned int;
#else
using IoCount = std::size_t;
#endif
// The most bytes given to one write call, so the count fits an unsigned int on Windows. A line of
// 2.5 MiB takes at least three calls.
constexpr std::size_t kMaxIo = 1u << 20;
}  // namespace

void LineWriter::write_line(std::string line) {
  line += '\n';
  // Held until the last byte is out: a long line may need several writes, and another thread's
  // line must not land between them.
  std::lock_guard lock(mutex_);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    auto n = ::write(fd_, p, static_cast<IoCount>(std::min(left, kMaxIo)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader went away; nothing more to tell it
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The payload goes in as it is, so it must already be JSON without a raw line break; only the
// event's name is escaped here.
void LineEventSink::emit(std::string_view event, std::string payload_json) {
  out_.write_line("{\"event\":" + core::write_json(Json(std::string(event))) +
                  ",\"payload\":" + payload_json + "}");
}

namespace {

void answer(LineWriter& out, const std::string& id_json, const bridge::Reply& reply) {
  out.write_line("{\"id\":" + id_json + (reply.ok ? ",\"ok\":" : ",\"error\":") + reply.json + "}");
}

// The id is null even if the request had a readable one.
void refuse_line(LineWriter& out, std::string_view description) {
  answer(out, "null", bridge::fail_text(description));
}

}  // namespace

void handle_request_line(std::string_view line, bridge::Dispatcher& dispatcher, LineWriter& out) {
  // Malformed arguments are answered to the request's id like any refusal of
  // the bridge, as long as the id and the command can be read.
  auto parsed = core::parse_json_apart(line, "args");
  if (!parsed) return refuse_line(out, "request is not valid JSON: " + parsed.error());
  Json& request = parsed->value;
  if (!request.is_object()) return refuse_line(out, "request must be a JSON object");

  auto id = request.find("id");
  if (id == request.end() || !(id->is_string() || core::is_whole_number(*id)))
    return refuse_line(out, "request needs an `id` that is a number or a string");
  // get_ptr rather than get<std::string>(): the same check, and GCC 12 at -O2
  // sees no null dereference in it.
  auto cmd = request.find("cmd");
  // A missing `cmd` and one that is not a string both end up as a null pointer and share one
  // refusal.
  const std::string* command = cmd == request.end() ? nullptr : cmd->get_ptr<const std::string*>();
  if (!command) return refuse_line(out, "request needs a `cmd` that is a string");

  bridge::Invocation invocation;
  invocation.command = *command;
  if (auto args = request.find("args"); args != request.end()) invocation.args = std::move(*args);
  invocation.args_error = std::move(parsed->member_error);
  if (auto window = request.find("window"); window != request.end()) {
    const std::string* label = window->get_ptr<const std::string*>();
    if (!label) return refuse_line(out, "request `window` must be a string");
    invocation.window = *label;
  }
  // The id is turned into text now, because the command may finish after this function has
  // returned and the parsed request is gone.
  dispatcher.dispatch(std::move(invocation),
                      [&out, id_json = core::write_json(*id)](bridge::Reply reply) {
                        answer(out, id_json, reply);
                      });
}

int run_headless_host(int in_fd, bridge::Dispatcher& dispatcher, bridge::Runtime& runtime,
                      LineWriter& out, const std::function<void()>& on_end) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    auto n = ::read(in_fd, chunk, static_cast<IoCount>(sizeof chunk));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of input; any other read error ends the host the same way.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Handles each complete line and keeps the rest for the next read: after "ab\ncd" the line
    // "ab" is handled and "cd" stays. The views point into `buffer`, so it is trimmed only after
    // the loop.
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(buffer.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
      handle_request_line(line, dispatcher, out);
    }
    buffer.erase(0, start);
  }
  // A last line without a line break is still a request.
  if (buffer.find_first_not_of(" \t\r") != std::string::npos)
    handle_request_line(buffer, dispatcher, out);
  // This order stops the running services first; pending commands are then finished while `out`
  // still exists.
  if (on_end) on_end();
  runtime.shutdown();
  return 0;
}

}  // namespace vokar::app
