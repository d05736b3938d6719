// The executable's command line, and what it logs: parsed in-process, then
// the real executable with its standard error kept in a file.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "support/http_client.h"
#include "support/lan_vectors.h"
#include "support/subprocess.h"
#include "tools/fake_printer.h"

namespace vokar::app {
namespace {

using namespace std::chrono_literals;
using core::Json;

const std::string kExecutable = std::string(VOKAR_BINARY_DIR) + "/vokarstand";

// Reads in binary so comparisons are byte for byte. A file that cannot be opened gives an empty
// string, which then fails the caller's search for a log line.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table checks the chosen mode or the refusal; the option values are checked once, after the
// loop.
TEST(CommandLine, ModesOptionsAndRefusals) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<RunMode> mode;  // nullopt: refused
    std::string error;            // part of the refusal
  };
  // The combined rows fix the precedence: --version and --help win over --headless, but an unknown
  // option is refused even when --help follows it. The last two rows cover options that are each
  // known but not allowed in that combination.
  const Case cases[] = {
      {{}, RunMode::kDesktop, ""},
      {{"--headless"}, RunMode::kHeadless, ""},
      {{"--version"}, RunMode::kVersion, ""},
      {{"--headless", "--version"}, RunMode::kVersion, ""},
      {{"--help"}, RunMode::kHelp, ""},
      {{"-h"}, RunMode::kHelp, ""},
      {{"--headless", "--help"}, RunMode::kHelp, ""},
      {{"--test-hook"}, RunMode::kDesktop, ""},
      {{"--test-hook", "--main-page=p.html", "--test-pages=/tmp/pages"}, RunMode::kDesktop, ""},
      {{"--bogus"}, std::nullopt, "unknown option '--bogus'"},
      {{"-x"}, std::nullopt, "unknown option '-x'"},
      {{"--bogus", "--help"}, std::nullopt, "unknown option '--bogus'"},
      {{"--headless=1"}, std::nullopt, "unknown option '--headless=1'"},
      {{"file.txt"}, std::nullopt, "unexpected argument 'file.txt'"},
      {{"--main-page=p.html"}, std::nullopt, "--test-hook"},
      {{"--headless", "--test-hook"}, std::nullopt, "cannot be used together"},
  };
  for (const Case& c : cases) {
    auto line = parse_command_line(c.args);
    // The joined arguments label each failure, since all rows share the same assertions.
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    if (c.mode) {
      // ASSERT rather than EXPECT, because the next line reads the parsed value, which a refusal
      // does not have.
      ASSERT_TRUE(line) << shown << line.error();
      EXPECT_EQ(line->mode, *c.mode) << shown;
    } else {
      ASSERT_FALSE(line) << shown;
      // Only a part of the message is compared, so the wording around it may change.
      EXPECT_NE(line.error().find(c.error), std::string::npos) << shown << line.error();
    }
  }
  std::vector<std::string_view> hook = {"--test-hook", "--main-page=p.html",
                                        "--test-pages=/tmp/pages"};
  auto line = parse_command_line(hook).value();
  EXPECT_TRUE(line.desktop.test_hook);
  EXPECT_EQ(line.desktop.main_page, "p.html");
  EXPECT_EQ(line.desktop.test_pages, std::filesystem::path("/tmp/pages"));
}

// Runs the executable with `args` to its end; returns its exit code, and
// its output and standard error.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};
// Standard error goes to a file, leaving one pipe to read. The output is read to its end before
// wait, since a child blocked on a full pipe would never exit, and the error file is read only
// once the child has finished writing it.
Outcome run_program(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  testing::TempDir scratch;
  std::string err_file = scratch.path() + "/stderr";
  // The program path goes first, so callers pass only the options.
  args.insert(args.begin(), kExecutable);
  testing::Subprocess process(args, env, err_file);
  process.close_stdin();
  Outcome result;
  while (auto line = process.read_line()) result.out += *line + "\n";
  result.code = process.wait();
  result.err = read_text(err_file);
  return result;
}

// Version output is compared whole, help only by the names it has to mention. A refusal exits with
// 2 and writes nothing to standard output, so a script reading that output never takes an error
// for a result.
TEST(CommandLine, TheExecutableShowsVersionAndHelpAndRefusesUnknownOptions) {
  Outcome version = run_program({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("vokarstand ") + VOKAR_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  Outcome help = run_program({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"--headless", "--version", "--help", "VOKARSTAND_DATA_DIR",
                           "XDG_DATA_HOME", "VOKARSTAND_LOG", "app.vokarstand.pos"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  // One unknown option and one stray positional argument, both of which must be quoted back in the
  // message.
  for (const char* bad : {"--frobnicate", "extra"}) {
    Outcome refused = run_program({bad});
    EXPECT_EQ(refused.code, 2) << bad;
    EXPECT_EQ(refused.out, "") << bad;
    EXPECT_NE(refused.err.find(bad), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("vokarstand --help"), std::string::npos) << refused.err;
  }
}

// The desktop application keeps its log in the data folder; without a
// display it stops at once, after logging its start.
TEST(HostLog, TheDesktopApplicationLogsToItsDataFolder) {
  testing::TempDir data;
  // Both display variables are emptied and the backend is pinned to x11, so the result is the same
  // on a machine with a running desktop session.
  Outcome desktop = run_program({}, {{"VOKARSTAND_DATA_DIR", data.path()},
                                     {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""},
                                     {"GDK_BACKEND", "x11"}});
  EXPECT_EQ(desktop.code, 1);
  // The process has ended by now, so its stop line is in the file as well.
  std::string log = read_text(data.path() + "/logs/vokarstand.log");
  // Matched from the level onwards, leaving out whatever precedes it on the line.
  EXPECT_NE(log.find(std::string(" info [main] VokarStand ") + VOKAR_VERSION +
                     " starting (desktop), data directory " + data.path() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("VokarStand stopped (exit code 1)"), std::string::npos) << log;
  // Standard error has the same lines.
  EXPECT_NE(desktop.err.find("starting (desktop)"), std::string::npos) << desktop.err;
}

// One headless session that prints, fails a store statement and runs the
// kitchen hub: each event is logged, no key or print data is.
TEST(HostLog, EventsAreLoggedWithoutSecrets) {
  testing::TempDir data;
  testing::FakePrinter printer;
  const std::string key = testing::lan_vectors()["branch_key_b64"];
  const std::string receipt_b64 = "UkVDRUlQVC1MSU5FLVNPVVA=";  // "RECEIPT-LINE-SOUP"
  const std::string err_file = data.path() + "/stderr";
  // The debug level is needed here: the refused statement and the refused hub request are expected
  // as debug lines further down.
  testing::Subprocess host({kExecutable, "--headless"},
                           {{"VOKARSTAND_DATA_DIR", data.path() + "/data"},
                            {"VOKARSTAND_LOG", "debug"},
                            // No multicast DNS responder can be reached: the hub runs unadvertised.
                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vokar-no-bus"}},
                           err_file);
  // Ids count up from 1 and two answers below are compared with their id (1 and 5), so a call
  // added in between shifts the later number.
  int next_id = 0;
  // Sends one request line and reads until the answer with the same id arrives, skipping other
  // lines the host prints. If the output ends first, the returned object holds only an error.
  auto call = [&](const std::string& cmd, const Json& args) {
    int id = ++next_id;
    host.write(core::write_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    while (auto line = host.read_line()) {
      Json answer = core::parse_json(*line).value();
      if (answer.contains("id") && answer["id"] == id) return answer;
    }
    return Json{{"error", "no answer to " + cmd}};
  };

  Json tcp = {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
  EXPECT_EQ(call("print_raw", {{"target", tcp}, {"data_b64", receipt_b64}}),
            (Json{{"id", 1}, {"ok", nullptr}}));
  // Port 1 on the loopback address stands for a printer that cannot be reached, which gives the
  // failed print job in the log.
  Json nowhere = {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", 1}};
  EXPECT_TRUE(
      call("print_raw", {{"target", nowhere}, {"data_b64", receipt_b64}}).contains("error"));
  // The misspelt keyword makes the statement invalid, and the literal in it is a marker: the
  // refusal must be logged by its code, without quoting the statement.
  EXPECT_TRUE(call("local_store_query", {{"sql", "SELEC 'RECORD-TEXT'"}, {"params", Json::array()}})
                  .contains("error"));

  // Port 0 lets the system choose a free port, so parallel test runs do not collide; the real port
  // is read from the answer.
  Json started = call("lan_hub_start", {{"key_b64", key},
                                        {"shop", "Vokar Deli"},
                                        {"branch", "Harbour"},
                                        {"hub_id", "kitchen-1"},
                                        {"port", 0}});
  ASSERT_TRUE(started.contains("ok")) << started;
  auto port = started["ok"]["port"].get<uint16_t>();
  {
    // A well-formed request for an unknown path, answered by the hub's routing with 404. The scope
    // ends the client before the next one connects.
    hub::testing::Client client(port);
    ASSERT_TRUE(client.send("POST /v1/nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 404);
  }
  {
    // This text does not parse as HTTP at all, so it is answered with 400 and logged in different
    // words from the 404.
    hub::testing::Client client(port);
    ASSERT_TRUE(client.send("NOT HTTP AT ALL\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 400);
  }
  EXPECT_EQ(call("lan_hub_stop", Json::object()), (Json{{"id", 5}, {"ok", nullptr}}));
  // End of input tells the host to stop. Its remaining output is drained before wait so that it
  // cannot block on a full pipe.
  host.close_stdin();
  while (host.read_line()) {
  }
  EXPECT_EQ(host.wait(), 0);

  const std::string log = read_text(err_file);
  const std::string printer_name =
      "network printer 127.0.0.1 port " + std::to_string(printer.port());
  // Entries with a level and a bracketed thread name also fix which thread logged the event. The
  // 17 bytes are the decoded length of the receipt, and the failed job's line stops at "failed: "
  // because the reason after it is not fixed.
  const std::string expected[] = {
      std::string("VokarStand ") + VOKAR_VERSION + " starting (headless), data directory " +
          data.path() + "/data\n",
      " info [blocking-worker] print job of 17 bytes to " + printer_name + " printed\n",
      " warning [blocking-worker] print job of 17 bytes to network printer 127.0.0.1 port 1 "
      "failed: ",
      " debug [async-worker] record store refused a statement: invalid\n",
      " info [async-worker] kitchen hub kitchen-1 started on 0.0.0.0 port " + std::to_string(port) +
          ", not advertised\n",
      " debug [lan-hub-req] kitchen hub refused a request: 404 not_found\n",
      "kitchen hub refused a request: 400 malformed HTTP\n",
      " info [async-worker] kitchen hub on port " + std::to_string(port) + " stopped\n",
      "VokarStand stopped (exit code 0)\n",
  };
  // Each line only has to be present; their order is not checked.
  for (const std::string& line : expected)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The receipt is searched for both encoded and decoded, and by its first part only, so a
  // shortened excerpt in the log would be found too.
  for (const std::string& secret :
       {key, receipt_b64, std::string("RECEIPT-LINE"), std::string("RECORD-TEXT")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

}  // namespace
}  // namespace vokar::app
