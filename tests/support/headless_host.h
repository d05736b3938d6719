// One real host run headless (vokarstand --headless): numbered commands over
// its standard input, answers matched by id, events kept. The host gets its
// own data directory and a system bus address that leads nowhere, so it can
// never reach a multicast DNS responder of this machine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/subprocess.h"

namespace vokar::testing {

class Host {
 public:
  explicit Host(const std::string& data_dir, std::map<std::string, std::string> env = {},
                std::vector<std::string> argv = host_command({"--headless"}),
                const std::string& stderr_file = {})
      : process_(std::move(argv), with_host_env(std::move(env), data_dir), stderr_file) {}

  auto pid() const { return process_.pid(); }

  // {"ok": ...} or {"error": ...}
  core::Json call(const std::string& cmd, const core::Json& args = core::Json::object()) {
    int id = ++next_id_;
    process_.write(core::write_json(core::Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    for (;;) {
      auto line = read();
      if (line.is_null()) return core::Json{{"error", "no answer to " + cmd}};
      if (line.contains("id") && line["id"] == id) return line;
    }
  }
  // The same with the arguments as JSON text already written (a test that
  // sends large arguments many times writes them once).
  core::Json call_text(const std::string& cmd, const std::string& args_json) {
    int id = ++next_id_;
    process_.write(R"({"id":)" + std::to_string(id) + R"(,"cmd":)" +
                   core::write_json(core::Json(cmd)) + R"(,"args":)" + args_json + "}\n");
    for (;;) {
      auto line = read();
      if (line.is_null()) return core::Json{{"error", "no answer to " + cmd}};
      if (line.contains("id") && line["id"] == id) return line;
    }
  }
  core::Json ok(const std::string& cmd, const core::Json& args = core::Json::object()) {
    core::Json answer = call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer;
    return answer.value("ok", core::Json());
  }
  // True once the host has emitted `event` with `payload`.
  bool saw(const std::string& event, const core::Json& payload) {
    for (;;) {
      for (const core::Json& e : events_)
        if (e["event"] == event && e["payload"] == payload) return true;
      if (read().is_null()) return false;
    }
  }
  int finish() {
    process_.close_stdin();
    while (!read().is_null()) {
    }
    return process_.wait();
  }
  void kill() { process_.kill(); }

 private:
  static std::map<std::string, std::string> with_host_env(std::map<std::string, std::string> env,
                                                          const std::string& data_dir) {
    env.emplace("VOKARSTAND_DATA_DIR", data_dir);
    env.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vokar-no-bus");
    return env;
  }

  // The next line; events are kept. Null at the end or after 20 s.
  core::Json read() {
    auto line = process_.read_line();
    if (!line) return nullptr;
    core::Json v = core::parse_json(*line).value();
    if (v.contains("event")) events_.push_back(v);
    return v;
  }

  Subprocess process_;
  int next_id_ = 0;
  std::vector<core::Json> events_;
};

}  // namespace vokar::testing
