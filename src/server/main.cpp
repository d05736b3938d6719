// vokarstand-server: the back office the tills sync to.
//
//   vokarstand-server [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--key-file FILE]
//   vokarstand-server migrate
//   vokarstand-server create-owner EMAIL [--organisation NAME]   (password on standard input)
//
// The database comes from VOKARSTAND_DATABASE_URL (a libpq connection
// string or URI). The server applies its migrations at start.
#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_server.h"
#include "server/key_seal.h"
#include "server/migrations.h"
#include "server/office.h"
#include "server/pages.h"
#include "server/pg.h"

namespace {

using namespace vokar::server;

constexpr const char* kUsage =
    "Usage:\n"
    "  vokarstand-server [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--pages DIR]\n"
    "      Serves the back office and the tills' sync (default 127.0.0.1:8000; HTTPS with the\n"
    "      certificate and key given, plain HTTP otherwise, meant for the loopback interface).\n"
    "      The back office pages (/office/) come from DIR, the built web interface (default:\n"
    "      this build's).\n"
    "      The server's own key, which seals the branches' kitchen hub keys in the database,\n"
    "      is kept in the --key-file FILE (made at the first start; keep it apart from the\n"
    "      database's backups). Without one the server holds no hub keys.\n"
    "  vokarstand-server migrate\n"
    "      Brings the database's schema up to date and exits.\n"
    "  vokarstand-server create-owner EMAIL [--organisation NAME]\n"
    "      Creates an organisation and its first owner, whose password is read from standard\n"
    "      input, and exits.\n"
    "  vokarstand-server --version | --help\n"
    "\n"
    "The database: VOKARSTAND_DATABASE_URL, a libpq connection string or URI\n"
    "(e.g. postgresql://vokar@db.example/vokar?sslmode=verify-full).\n";

// Exit status 2 marks a wrong command line or missing setting; failures while running give 1.
int usage_error(const std::string& sentence) {
  std::fprintf(stderr, "vokarstand-server: %s\n\n%s", sentence.c_str(), kUsage);
  return 2;
}

std::optional<std::unique_ptr<Connection>> connect(const std::string& url) {
  auto conn = Connection::open(url, std::chrono::seconds(10));
  if (!conn) {
    std::fprintf(stderr, "vokarstand-server: cannot reach the database: %s\n", conn.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*conn);
}

// `quiet` only drops the message when nothing was applied; updates that were made are reported
// either way.
bool run_migrations(Connection& db, bool quiet) {
  auto outcome = migrate(db);
  if (!outcome) {
    std::fprintf(stderr, "vokarstand-server: %s\n", outcome.error().c_str());
    return false;
  }
  if (!quiet || outcome->applied > 0) {
    std::printf("Applied %d schema update%s; the database is at schema version %d.\n", outcome->applied,
                outcome->applied == 1 ? "" : "s", outcome->version);
  }
  return true;
}


}  // namespace

// Reads the whole command line first, then runs migrate or create-owner and exits, or serves until
// a signal comes. Options may stand before or after the command word.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string listen = "127.0.0.1:8000";
  std::optional<std::string> cert, key, organisation, pages_dir, key_file;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value, whatever it looks like, and moves the loop
    // past it. False when the option was the last argument.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("vokarstand-server %s\n", VOKAR_VERSION);
      return 0;
    }
    if (a == "--listen") {
      std::optional<std::string> v;
      if (!value(v)) return usage_error("--listen needs ADDR:PORT.");
      listen = *v;
    } else if (a == "--tls-cert") {
      if (!value(cert)) return usage_error("--tls-cert needs a file.");
    } else if (a == "--tls-key") {
      if (!value(key)) return usage_error("--tls-key needs a file.");
    } else if (a == "--key-file") {
      if (!value(key_file)) return usage_error("--key-file needs a file.");
    } else if (a == "--pages") {
      if (!value(pages_dir)) return usage_error("--pages needs a folder.");
    } else if (a == "--organisation") {
      if (!value(organisation)) return usage_error("--organisation needs a name.");
    } else if (a.starts_with("-")) {
      return usage_error("unknown option " + a + ".");
    } else {
      words.push_back(a);
    }
  }
  if (cert.has_value() != key.has_value()) return usage_error("--tls-cert and --tls-key go together.");

  const char* url_env = std::getenv("VOKARSTAND_DATABASE_URL");
  // Set but empty counts as not set. --help and --version have returned by now, so they work
  // without a database.
  if (!url_env || !*url_env) {
    return usage_error("set VOKARSTAND_DATABASE_URL to the database's connection string or URI.");
  }
  std::string url = url_env;

  if (!words.empty() && words[0] == "migrate") {
    if (words.size() != 1) return usage_error("migrate takes no arguments.");
    auto db = connect(url);
    if (!db) return 1;
    return run_migrations(**db, false) ? 0 : 1;
  }
  if (!words.empty() && words[0] == "create-owner") {
    if (words.size() != 2) return usage_error("create-owner takes one EMAIL.");
    std::string password;
    // One line is read. getline drops the newline but leaves the carriage return of a CRLF ending,
    // which would otherwise become part of the password.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    auto db = connect(url);
    // The schema is brought up to date first, so create_owner() also works on a new database.
    if (!db || !run_migrations(**db, true)) return 1;
    auto org = create_owner(**db, words[1], password, organisation.value_or("My organisation"));
    if (!org) {
      std::fprintf(stderr, "vokarstand-server: %s\n", org.error().c_str());
      return 1;
    }
    std::printf("Created the owner %s of the organisation %s.\n", words[1].c_str(), org->c_str());
    return 0;
  }
  if (!words.empty()) return usage_error("unknown command " + words[0] + ".");

  // The last colon is taken, since an IPv6 address has colons of its own: in [::1]:8000 it is the
  // one before 8000.
  auto colon = listen.rfind(':');
  // The order matters: stoi runs only once the port is known to be one to five digits, so it can
  // neither throw nor overflow. 99999 passes the length test and is refused by the last one.
  if (colon == std::string::npos || colon + 1 >= listen.size() || colon + 6 < listen.size() ||
      listen.find_first_not_of("0123456789", colon + 1) != std::string::npos || std::stoi(listen.substr(colon + 1)) > 65535) {
    return usage_error("--listen must be ADDR:PORT, such as 127.0.0.1:8000.");
  }
  std::string address = listen.substr(0, colon);
  // The brackets only set an IPv6 address apart from the port; the listener's address parser takes
  // it without them.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  auto port = static_cast<uint16_t>(std::stoi(listen.substr(colon + 1)));

  {
    // A database that cannot be reached or updated ends the start before anything listens. This
    // connection is closed with the block.
    auto db = connect(url);
    if (!db || !run_migrations(**db, true)) return 1;
  }

  // The signals that stop the server are taken by sigwait below, on this
  // thread; the server's threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before the server's threads start: a thread with these signals unblocked could
  // receive one, and its default action would end the process without stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the other side has closed then gives an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // The pages: a folder named on the command line must hold them; without
  // one the build's are served when it has them.
  OfficePages pages;
  if (pages_dir || !default_pages_dir().empty()) {
    auto loaded = OfficePages::load(pages_dir.value_or(default_pages_dir()));
    if (loaded) {
      pages = std::move(*loaded);
    } else if (pages_dir) {
      std::fprintf(stderr, "vokarstand-server: %s\n", loaded.error().c_str());
      return 1;
    } else {
      std::fprintf(stderr, "vokarstand-server: serving no back office pages: %s\n", loaded.error().c_str());
    }
  }
  if (key_file) {
    auto server_key = load_server_key(*key_file);
    if (!server_key) {
      std::fprintf(stderr, "vokarstand-server: %s\n", server_key.error().c_str());
      return 1;
    }
    set_server_key(*server_key);
    // set_server_key() has stored its own copy, so this one can be wiped.
    sodium_memzero(server_key->data(), server_key->size());
  }
  Office office(url, PoolLimits{});
  HttpLimits limits;
  // As many handlers can run at once as the size in the pool limits given to the office.
  limits.workers = static_cast<int>(PoolLimits{}.size);
  // Matches on the path alone, so /api/v1/sync/push?x=1 still gets 1 MiB; 0 means the general
  // body_limit. The 8 MiB equals the default max_body_limit, which bounds the parser before the
  // route is known, so a higher cap here needs that raised too.
  limits.body_limit_for = [](std::string_view target) -> std::size_t {
    std::string_view path = target.substr(0, target.find('?'));
    if (path == "/api/v1/catalogue" || path == "/api/v1/catalogue/import" || (path.starts_with("/api/v1/shops/") && path.ends_with("/prices"))) {
      return 8u << 20;
    }
    if (path == "/api/v1/sync/push") return 1u << 20;
    return 0;
  };
  std::optional<TlsFiles> tls;
  if (cert) tls = TlsFiles{*cert, *key};
  // Runs on several worker threads at once and holds references to office and pages. Both are
  // declared before the server, so they are destroyed after it has joined its workers. The pages
  // are asked first; what they do not serve goes to the office.
  auto server = HttpServer::start(address, port, tls, limits, [&office, &pages](const Request& r) {
    if (auto page = pages.serve(r)) return std::move(*page);
    return office.handle(r);
  });
  if (!server) {
    std::fprintf(stderr, "vokarstand-server: %s\n", server.error().c_str());
    return 1;
  }
  // Puts back the brackets taken off above, so that an IPv6 address and its port stay distinct in
  // the printed URL.
  std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  std::printf("vokarstand-server listening on %s://%s:%u\n", tls ? "https" : "http", shown.c_str(),
              static_cast<unsigned>((*server)->port()));
  // Output to a pipe or file is buffered, so without this the line might not appear until the
  // server exits.
  std::fflush(stdout);
  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; which of them it was makes no
  // difference.
  sigwait(&stop_signals, &received);
  (*server)->stop();
  return 0;
}
