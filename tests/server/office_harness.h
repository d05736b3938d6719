// The back office's test harness (also used by bench/server_push_bench): a fresh database per test in the private
// cluster the test run started (ctest fixture server_pg), the real
// vokarstand-server on an ephemeral loopback port, and a small JSON client.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "server/pg.h"
#include "support/http_client.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace vokar::server::testing {

using core::Json;
using hub::testing::Client;
using hub::testing::Response;

// Opens a connection within ten seconds or throws with the address and the reason, so a test stops
// at the cause instead of failing later on a null pointer. The caller owns the connection.
inline std::unique_ptr<Connection> connect_or_fail(const std::string& url) {
  auto conn = Connection::open(url, std::chrono::seconds(10));
  if (!conn) throw std::runtime_error("cannot connect to " + url + ": " + conn.error().message);
  return std::move(*conn);
}

// Gives n random lower-case hexadecimal digits. Database names and e-mail addresses are built from
// it, so that tests sharing the cluster do not collide.
inline std::string random_hex(std::size_t n) {
  static std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "0123456789abcdef"[device() % 16];
  return out;
}

#ifdef VOKAR_TEST_PG_DIR
// A database of the suite's cluster (the ctest fixture server_pg).
inline std::string cluster_url(const std::string& db) {
  // The neighbouring string literals are joined at compile time, so VOKAR_TEST_PG_DIR must be
  // defined as a quoted string. It goes into the host parameter, where libpq reads a value
  // beginning with a slash as the folder of a Unix socket.
  return "postgresql:///" + db + "?host=" VOKAR_TEST_PG_DIR "&user=postgres";
}

// A database of its own, dropped at the end.
class TestDatabase {
 public:
  // The prefix makes the name start with a letter and the digits are lower case, so it can stand
  // unquoted in SQL. The statement goes through the "postgres" database because a connection needs
  // a database that already exists.
  TestDatabase() : name_("t_" + random_hex(12)) {
    auto admin = connect_or_fail(cluster_url("postgres"));
    if (!admin->simple("CREATE DATABASE " + name_)) throw std::runtime_error("CREATE DATABASE failed");
  }
  // Closes its own connection first, then drops the database from another one. It uses
  // Connection::open rather than connect_or_fail because an exception leaving a destructor would
  // end the whole test program; a failed drop is ignored.
  ~TestDatabase() {
    conn_.reset();
    auto admin = Connection::open(cluster_url("postgres"), std::chrono::seconds(10));
    // FORCE ends sessions still open on the database, such as those of a server that has not
    // stopped; without it PostgreSQL refuses the drop.
    if (admin) (void)(*admin)->simple("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  // A copy would drop the same database a second time, under the feet of the other object.
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string url() const { return cluster_url(name_); }

  // Connects on first use and again when the connection is broken, so a test can go on querying
  // after a lost connection. An SQL error throws with the statement in its message.
  Rows sql(const std::string& text, const Params& params = {}) {
    if (!conn_ || conn_->broken()) conn_ = connect_or_fail(url());
    auto rows = conn_->run(text, params);
    if (!rows) throw std::runtime_error("SQL failed: " + rows.error().message + " in " + text);
    return std::move(*rows);
  }
  // Reads the first column of the first row as text, so numbers compare as strings, like "0".
  // Meant for queries that return a row, such as a count.
  std::string value(const std::string& text, const Params& params = {}) { return sql(text, params).text(0, 0); }

 private:
  std::string name_;
  // Null until the first sql() call.
  std::unique_ptr<Connection> conn_;
};
#endif

// The standard output of a shell command (its exit status must be 0).
inline std::string shell(const std::string& command) {
  std::string out;
  // popen runs the command through the shell, so redirections work. Only standard output is
  // captured; standard error goes where the test's own goes.
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the wait status, which is non-zero for a failing exit code and also for death by
  // a signal.
  if (pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

inline std::string server_binary() { return std::string(VOKAR_BINARY_DIR) + "/vokarstand-server"; }

// How a finished command ended. Each line in out ends with a newline, even if the command left the
// last one off.
struct CommandResult {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs vokarstand-server with `args` to its end.
inline CommandResult run_command(const std::string& url, std::vector<std::string> args, const std::string& input = {}) {
  // Holds the standard error file and is removed on return, so the file is read before that.
  vokar::testing::TempDir dir;
  std::string err_file = dir.path() + "/stderr";
  args.insert(args.begin(), server_binary());
  vokar::testing::Subprocess proc(args, {{"VOKARSTAND_DATABASE_URL", url}}, err_file);
  proc.write(input);
  // The command sees the end of its input, so one that reads on after the given text does not wait
  // for ever.
  proc.close_stdin();
  std::string out;
  while (auto line = proc.read_line(std::chrono::seconds(60))) out += *line + "\n";
  // Waits only after the output has been read, because a child blocked on a full pipe would never
  // exit.
  int code = proc.wait();
  std::string err;
  if (FILE* f = std::fopen(err_file.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err.append(buf, n);
    std::fclose(f);
  }
  return {code, out, err};
}

// The server as a child process on 127.0.0.1 and an ephemeral port.
// Started with posix_spawn, not fork: tests start servers while other
// threads of theirs are busy (allocating), and a forked child of such a
// process can hang on a lock one of them held.
class ServerProcess {
 public:
  // Returns only once the server has printed the address it listens on, so port() is valid from
  // then on. If that does not happen within 60 seconds, or the output ends first, it throws with
  // what the server wrote to standard error. Extra arguments, such as the TLS files, follow the
  // listen address.
  explicit ServerProcess(const std::string& url, std::vector<std::string> more = {}) {
    // Port 0 lets the system pick a free port, so servers of tests running at once do not clash;
    // the real one is read from the output below.
    std::vector<std::string> args{server_binary(), "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<std::string> env{"VOKARSTAND_DATABASE_URL=" + url};
    for (char** e = environ; *e; ++e) {
      // An inherited database address is left out, because with two entries of the same name it is
      // not certain which one the server would read.
      if (!std::string_view(*e).starts_with("VOKARSTAND_DATABASE_URL=")) env.emplace_back(*e);
    }
    // These point into the strings of args and env, so they are filled only once both lists are
    // complete; a list growing later could move its strings. Both arrays must end with a null
    // pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both ends out of children that other threads start meanwhile. A stray
    // copy of the write end would hide the end of output when this server dies. The copy made for
    // descriptor 1 below does not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string err_file = dir_.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error goes to a file, which cannot fill up and block the server as an unread pipe
    // could, and which can be quoted when the start fails.
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns the error number itself, with 0 for success, and takes the path as it is
    // without searching PATH.
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
    // One read may bring half a line or several, so bytes gather here and only complete lines are
    // looked at.
    std::string buffer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      auto nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        auto at = line.find("://127.0.0.1:");
        if (line.find("listening on") != std::string::npos && at != std::string::npos) {
          port_ = static_cast<uint16_t>(std::stoi(line.substr(at + 13)));
          return;
        }
        // Some other line of output: look for another complete line in the buffer before reading
        // more.
        continue;
      }
      // Waits a second at most, so the deadline is checked even when the server prints nothing.
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 1000) < 0) break;
      if (p.revents == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      // Zero means the output was closed, normally because the server exited; there is no point in
      // waiting for the deadline.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string err;
    if (FILE* f = std::fopen(err_file.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err.append(buf, n);
      std::fclose(f);
    }
    // The destructor does not run when a constructor throws, so the child has to be ended here or
    // it would live on.
    kill();
    throw std::runtime_error("vokarstand-server did not start: " + err);
  }
  ~ServerProcess() {
    // Does nothing if a test has already killed the server. The child is gone before dir_, with
    // its standard error file, is removed.
    kill();
    if (stdout_ >= 0) ::close(stdout_);
  }
  // Two copies would kill the same process and close the same descriptor.
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }
  // Ends the server at once (SIGKILL), as a crash or a power cut would.
  void kill() {
    // The guard matters beyond a repeated call: kill with -1 would signal every process this user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // Collects the child, so no zombie is left and the process is truly gone when kill()
      // returns.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  vokar::testing::TempDir dir_;
  pid_t pid_ = -1;
  // Only the start reads from it, but it stays open for the object's life: with no reader left,
  // later writes by the server would fail.
  int stdout_ = -1;
  uint16_t port_ = 0;
};

// Status 0 means that no HTTP answer came. The body is parsed JSON, the raw text as a JSON string
// when it does not parse (a CSV export), or null when empty.
struct Answer {
  int status = 0;
  Json body;
  std::map<std::string, std::string> headers;
};

// One caller of the API: a signed-in user (cookie and CSRF token) or a
// till (bearer credential).
class Api {
 public:
  explicit Api(uint16_t port) : port_(port) {}
  uint16_t port() const { return port_; }
  // A kept connection leads to the old port, so it is dropped when the port changes.
  void set_port(uint16_t port) {
    if (port != port_) kept_.reset();
    port_ = port;
  }
  // These three are sent only when not empty, so a new Api calls without credentials until login()
  // or an enrolment fills them in.
  std::string cookie;
  std::string csrf;
  std::string bearer;
  // One connection kept open for every call (as a till's sender would),
  // instead of one per call. Not for copies used on other threads.
  bool keep_alive = false;

  // Writes the request by hand, sends it and reads one answer. Passing false for with_csrf leaves
  // the token out while the cookie is still sent.
  Answer call(const std::string& method, const std::string& path, const std::string& body = {},
              bool with_csrf = true) const {
    if (!keep_alive || !kept_) kept_ = std::make_shared<Client>(port_, 30);
    Client& client = *kept_;
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    req += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    if (!csrf.empty() && with_csrf) req += "X-CSRF-Token: " + csrf + "\r\n";
    if (!bearer.empty()) req += "Authorization: Bearer " + bearer + "\r\n";
    // Any method but GET states its length even when the body is empty, so the server knows that
    // none follows.
    if (!body.empty() || method != "GET") {
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    Response r = client.exchange(req);
    // After a failure the connection is of no more use; dropping it makes the next call open a new
    // one. The answer is already held in r.
    if (r.status == 0 || !keep_alive) kept_.reset();
    Answer a;
    a.status = r.status;
    a.headers = r.headers;
    if (!r.body.empty()) {
      auto parsed = core::parse_json(r.body);
      a.body = parsed ? *parsed : Json(r.body);
    }
    return a;
  }
  Answer get(const std::string& path) const { return call("GET", path); }
  Answer post(const std::string& path, const Json& body) const { return call("POST", path, core::write_json(body)); }
  Answer put(const std::string& path, const Json& body) const { return call("PUT", path, core::write_json(body)); }

  // Signs in; true on success.
  bool login(const std::string& email, const std::string& password) {
    Answer a = post("/api/v1/login", Json{{"email", email}, {"password", password}});
    if (a.status != 200) return false;
    const std::string& set = a.headers["set-cookie"];
    // Keeps only the name=value part; the attributes after the first semicolon are for the browser
    // and are not sent back.
    cookie = set.substr(0, set.find(';'));
    csrf = a.body["csrf"].get<std::string>();
    return true;
  }

 private:
  uint16_t port_;
  // Mutable because call() is const yet opens and drops the connection. Copies of an Api share the
  // open connection through this pointer.
  mutable std::shared_ptr<Client> kept_;
};

// An organisation with a shop, a branch, a register, its owner signed in
// and an enrolled till.
struct Tenant {
  std::string organisation_id;
  std::string email;
  std::string shop_id;
  std::string branch_id;
  std::string register_id;
  std::string device_id;
  Api owner;
  // Authenticates by its bearer credential alone and has no cookie or CSRF token.
  Api till;
};

// make_tenant() both creates the owner with it and signs in with it.
inline const char* kPassword = "correct horse 1";

// Sets a tenant up through the real command and API: owner, sign-in, shop, branch, register,
// enrolment code, till. The order is fixed, since each step needs an id or a session from one
// before it. The server must already run on the same database.
inline Tenant make_tenant(const std::string& url, uint16_t port, const std::string& label) {
  // The random part lets a label be used again without two owners sharing an address. Api has no
  // default constructor, so both callers are given their port here.
  Tenant t{.organisation_id = {}, .email = label + "-" + random_hex(6) + "@shop.test", .shop_id = {}, .branch_id = {},
           .register_id = {}, .device_id = {}, .owner = Api(port), .till = Api(port)};
  // The password goes in on standard input, ended by a newline.
  auto made = run_command(url, {"create-owner", t.email, "--organisation", label}, std::string(kPassword) + "\n");
  if (made.exit_code != 0) throw std::runtime_error("create-owner failed: " + made.err);
  if (!t.owner.login(t.email, kPassword)) throw std::runtime_error("login failed");
  // A refused step has no id in its answer, so get<std::string>() throws here and in the steps
  // below instead of carrying on with an empty id.
  t.organisation_id = t.owner.get("/api/v1/organisation").body["id"].get<std::string>();
  t.shop_id = t.owner.post("/api/v1/shops", Json{{"name", label + " shop"}}).body["id"].get<std::string>();
  t.branch_id = t.owner.post("/api/v1/shops/" + t.shop_id + "/branches", Json{{"name", "Centre"}})
                    .body["id"]
                    .get<std::string>();
  t.register_id = t.owner.post("/api/v1/branches/" + t.branch_id + "/registers", Json{{"name", "Till 1"}, {"tag", "T1"}})
                      .body["id"]
                      .get<std::string>();
  std::string code = t.owner.post("/api/v1/registers/" + t.register_id + "/enrolment-codes", Json::object())
                         .body["code"]
                         .get<std::string>();
  // The till trades the code for its credential; this call is made without any sign-in.
  Answer enrolled = t.till.post("/api/v1/enrol", Json{{"code", code}, {"name", "front till"}});
  if (enrolled.status != 200) throw std::runtime_error("enrol failed: " + core::write_json(enrolled.body));
  t.till.bearer = enrolled.body["credential"].get<std::string>();
  t.device_id = enrolled.body["device"]["id"].get<std::string>();
  return t;
}

// Another till of the tenant's branch: a register, its code, its enrolment.
inline Api enrol_till(const Tenant& t, const std::string& tag) {
  Answer reg = t.owner.post("/api/v1/branches/" + t.branch_id + "/registers", Json{{"name", "Till " + tag}, {"tag", tag}});
  // Checked before the id is used, so a refusal, for example of the tag, is reported with the
  // server's own answer.
  if (reg.status != 201) throw std::runtime_error("register: " + core::write_json(reg.body));
  std::string code = t.owner.post("/api/v1/registers/" + reg.body["id"].get<std::string>() + "/enrolment-codes",
                                  Json::object())
                         .body["code"];
  // Uses the owner's port, so the new till talks to the same server as the rest of the tenant.
  Api till(t.owner.port());
  Answer enrolled = till.post("/api/v1/enrol", Json{{"code", code}});
  if (enrolled.status != 200) throw std::runtime_error("enrol: " + core::write_json(enrolled.body));
  till.bearer = enrolled.body["credential"];
  return till;
}

// An order as the till queues it (order.ts), number `n`.
inline Json order_entry(int n, const std::string& total = "12.50") {
  // Pads the number to 12 digits, so 7 ends in 000000000007. The same n gives the same clientUuid
  // each time, which is how a repeated push can be recognised as the same order.
  std::string uuid = "c0ffee00-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
  // With the default total the figures agree: 2 x 6.25 = 12.50, 10.50 + 2.00 tax = 12.50, and
  // 20.00 tendered gives 7.50 change. In offlineRef, 42 becomes T1-000042; the min keeps the
  // unsigned subtraction from wrapping once n has more than six digits.
  Json doc{{"clientUuid", uuid},
           {"shopId", "shop-local"},
           {"branchId", nullptr},
           {"status", "completed"},
           {"offlineRef", "T1-" + std::string(6 - std::min<std::size_t>(6, std::to_string(n).size()), '0') + std::to_string(n)},
           {"receiptNo", n},
           {"createdAt", "2027-01-02T10:15:30.250Z"},
           {"taxInclusive", true},
           {"lines", Json::array({Json{{"id", "l1"},
                                       {"productId", "p-coffee"},
                                       {"name", "Coffee"},
                                       {"quantity", "2"},
                                       {"unit", "pc"},
                                       {"unitPrice", "6.25"},
                                       {"amount", total},
                                       {"discount", "0.00"},
                                       {"orderShare", "0.00"},
                                       {"net", total},
                                       {"taxRate", "0.19"},
                                       {"note", ""}}})},
           {"note", ""},
           {"subtotal", total},
           {"discountTotal", "0.00"},
           {"taxTotal", "2.00"},
           {"taxes", Json::array({Json{{"rate", "0.19"}, {"base", "10.50"}, {"tax", "2.00"}}})},
           {"total", total},
           {"tip", "0.00"},
           {"paidTotal", total},
           {"balanceDue", "0.00"},
           {"change", "0.00"},
           {"payments", Json::array({Json{{"method", "cash"}, {"amount", total}, {"tendered", "20.00"}, {"change", "7.50"}, {"label", "Cash"}}})},
           {"sessionKey", nullptr},
           {"cashier", "Ana"}};
  return Json{{"id", "order:" + uuid}, {"seq", n}, {"kind", "order.create"}, {"createdAt", "2027-01-02T10:15:30.250Z"},
              {"doc", doc}};
}

// Holds the orders from up to from + count - 1, so (51, 50) gives 51 to 100. Overlapping ranges
// repeat identical entries, which lets a test push known orders again.
inline Json push_body(int from, int count) {
  Json entries = Json::array();
  for (int n = from; n < from + count; ++n) entries.push_back(order_entry(n));
  return Json{{"entries", entries}};
}

}  // namespace vokar::server::testing
