// Multicast DNS on Linux: the Avahi daemon through its client library.
//
// Each Advertisement and each Browser has a client connection of its own,
// driven by an AvahiThreadedPoll thread ("mdns"). Avahi calls our callbacks on
// that thread with the poll lock held; every other use of the client takes
// the poll lock first. Our own mutex guards only the state shared with the
// waiting caller, and no Avahi call is made while holding it.
#include "platform/linux/mdns_avahi.h"
#include "platform/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "core/thread_name.h"

namespace vokar::platform::mdns {
namespace {

constexpr int kMaxRenames = 10;

// "_zazarozu._tcp.local." → ("_zazarozu._tcp", "local").
std::pair<std::string, std::string> split_type(std::string_view type) {
  if (!type.empty() && type.back() == '.') type.remove_suffix(1);
  constexpr std::string_view kLocal = ".local";
  if (type.size() > kLocal.size() && core::ascii_lower(type.substr(type.size() - kLocal.size())) == kLocal)
    return {std::string(type.substr(0, type.size() - kLocal.size())), "local"};
  return {std::string(type), "local"};
}

std::string without_final_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

std::string client_error(AvahiClient* client) {
  return avahi_strerror(avahi_client_errno(client));
}

void name_poll_thread(AvahiTimeout*, void*) { core::set_thread_name("mdns"); }

// A client connection to the daemon with its poll thread. Destroying it stops
// the thread first, so no callback runs afterwards, then frees the client and
// with it every group, browser and resolver made from it.
class Connection {
 public:
  using StateHandler = std::function<void(AvahiClientState, AvahiClient*)>;

  static Expected<std::unique_ptr<Connection>> open(StateHandler on_state) {
    std::unique_ptr<Connection> c(new Connection(std::move(on_state)));
    c->poll_ = avahi_threaded_poll_new();
    if (!c->poll_) return unexpected(std::string("Could not create the mDNS event loop."));
    int error = 0;
    c->client_ = avahi_client_new(avahi_threaded_poll_get(c->poll_), AvahiClientFlags(0),
                                  &Connection::on_client_state, c.get(), &error);
    if (!c->client_) return unexpected(std::string(avahi_strerror(error)));
    const AvahiPoll* api = avahi_threaded_poll_get(c->poll_);
    timeval now{};
    api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &name_poll_thread, nullptr);
    if (avahi_threaded_poll_start(c->poll_) < 0)
      return unexpected(std::string("Could not start the mDNS event loop."));
    c->started_ = true;
    return c;
  }

  ~Connection() {
    stop();
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  AvahiClient* client() const { return client_; }

  // After the daemon went away (a restart, a crash): drops the dead client,
  // and everything made from it, on the poll thread, and connects again in
  // `after`, then every second until the daemon answers. The new client waits
  // for the daemon (AVAHI_CLIENT_NO_FAIL) and reports AVAHI_CLIENT_S_RUNNING
  // once it is back. Called on the poll thread (from a state callback).
  void reconnect_later(std::chrono::milliseconds after) {
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(after.count()), 0);
    if (reconnect_timer_) api->timeout_update(reconnect_timer_, &when);
    else reconnect_timer_ = api->timeout_new(api, &when, &Connection::on_reconnect_timer, this);
  }

  // Stops the poll thread and waits for it: no callback runs after this.
  // Owners call it first in their destructors, while what the callbacks use
  // is still intact.
  void stop() {
    if (started_) avahi_threaded_poll_stop(poll_);
    started_ = false;
  }

  // Holds the poll lock: required for every client call outside callbacks.
  class Lock {
   public:
    explicit Lock(const Connection& c) : poll_(c.poll_) { avahi_threaded_poll_lock(poll_); }
    ~Lock() { avahi_threaded_poll_unlock(poll_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    AvahiThreadedPoll* poll_;
  };

 private:
  explicit Connection(StateHandler on_state) : on_state_(std::move(on_state)) {}

  static void on_client_state(AvahiClient* client, AvahiClientState state, void* self) {
    auto* c = static_cast<Connection*>(self);
    // A client made by reconnect() calls back before avahi_client_new returns.
    c->client_ = client;
    c->on_state_(state, client);
  }

  static void on_reconnect_timer(AvahiTimeout* timer, void* self) {
    auto* c = static_cast<Connection*>(self);
    c->poll_api()->timeout_update(timer, nullptr);  // one shot until set again
    if (c->client_) avahi_client_free(c->client_);
    c->client_ = nullptr;
    int error = 0;
    AvahiClient* client = avahi_client_new(c->poll_api(), AVAHI_CLIENT_NO_FAIL, &Connection::on_client_state, c,
                                           &error);
    if (client) c->client_ = client;
    else c->reconnect_later(std::chrono::seconds(1));  // no system bus yet
  }

  const AvahiPoll* poll_api() const { return avahi_threaded_poll_get(poll_); }

  StateHandler on_state_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiTimeout* reconnect_timer_ = nullptr;  // owned by the poll
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// Advertisement

class AvahiAdvertisement final : public Advertisement {
 public:
  explicit AvahiAdvertisement(ServiceRecord record) : record_(std::move(record)) {}

  ~AvahiAdvertisement() override {
    if (connection_ && group_) {
      Connection::Lock lock(*connection_);
      avahi_entry_group_free(group_);  // withdraws the records (goodbye packets)
    }
    if (connection_) connection_->stop();
  }

  const std::string& full_name() const override { return full_name_; }

  Status start(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto opened = Connection::open([this](AvahiClientState state, AvahiClient*) { on_client_state(state); });
    if (!opened) return unexpected(std::move(opened.error()));
    connection_ = std::move(*opened);

    auto [type, domain] = split_type(record_.type);
    std::string instance = record_.instance;
    std::string host = without_final_dot(record_.host);
    for (int attempt = 0;; ++attempt) {
      std::string failure;
      bool collided = false;
      {
        Connection::Lock lock(*connection_);
        failure = publish(type, domain, instance, host, collided);
      }
      if (!failure.empty() && !collided) return unexpected(std::move(failure));
      if (!collided) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return state_ != State::kRegistering; });
        if (state_ == State::kEstablished) break;
        if (state_ == State::kRegistering)
          return unexpected(std::string("The mDNS registration was not confirmed in time."));
        if (state_ == State::kFailed) return unexpected(failure_text_);
        collided = true;
      }
      // The name is taken on the network (or by another service of this
      // daemon): try the responder's next alternative, as DNS-SD expects.
      if (attempt + 1 >= kMaxRenames || std::chrono::steady_clock::now() >= deadline)
        return unexpected(std::string("The mDNS service name is already in use."));
      instance = alternative(instance, &avahi_alternative_service_name);
      host = alternative_host(host);
    }

    char full[AVAHI_DOMAIN_NAME_MAX] = {};
    if (avahi_service_name_join(full, sizeof full, instance.c_str(), type.c_str(),
                                domain.c_str()) < 0)
      full_name_ = instance + "." + type + "." + domain + ".";
    else
      full_name_ = std::string(full) + ".";
    Connection::Lock lock(*connection_);
    registered_ = Registered{std::move(type), std::move(domain), std::move(instance), std::move(host)};
    return {};
  }

 private:
  enum class State { kRegistering, kEstablished, kCollision, kFailed };

  void set_state(State state, std::string failure = {}) {
    {
      std::lock_guard lock(mutex_);
      state_ = state;
      if (!failure.empty()) failure_text_ = std::move(failure);
    }
    changed_.notify_all();
  }

  // On the poll thread. Once registered, the service outlives the daemon: a
  // daemon that goes away (restarted, crashed) takes the records with it, so
  // the connection is made again and the same records are registered on the
  // daemon that comes back.
  void on_client_state(AvahiClientState state) {
    if (!registered_) {
      if (state == AVAHI_CLIENT_FAILURE) set_state(State::kFailed);
      return;
    }
    // A client waiting for the daemon reports CONNECTING too; only one that
    // had the records loses them.
    if (state == AVAHI_CLIENT_FAILURE || (state == AVAHI_CLIENT_CONNECTING && group_)) {
      core::log_warning("mdns: the responder went away; %s is advertised again when it is back", full_name_.c_str());
      group_ = nullptr;  // freed with the dead client
      connection_->reconnect_later(std::chrono::milliseconds(200));
    } else if (state == AVAHI_CLIENT_S_RUNNING && !group_) {
      bool collided = false;
      std::string failure =
          publish(registered_->type, registered_->domain, registered_->instance, registered_->host, collided);
      if (failure.empty()) core::log_info("mdns: %s is advertised again", full_name_.c_str());
      else core::log_warning("mdns: %s could not be advertised again: %s", full_name_.c_str(), failure.c_str());
    }
  }

  static void on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* ad = static_cast<AvahiAdvertisement*>(self);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        ad->set_state(State::kEstablished);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        ad->set_state(State::kCollision);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        ad->set_state(State::kFailed, client_error(avahi_entry_group_get_client(group)));
        break;
      default:
        break;
    }
  }

  static std::string alternative(const std::string& name, char* (*next)(const char*)) {
    char* alt = next(name.c_str());
    if (!alt) return name + "-2";
    std::string out(alt);
    avahi_free(alt);
    return out;
  }

  // "zazarozu-hub.local" → "zazarozu-hub-2.local": only the first label changes.
  static std::string alternative_host(const std::string& host) {
    auto dot = host.find('.');
    std::string label = host.substr(0, dot);
    std::string rest = dot == std::string::npos ? std::string() : host.substr(dot);
    return alternative(label, &avahi_alternative_host_name) + rest;
  }

  // Adds the address records and the service to a fresh group and commits
  // it; the empty text on success. Called with the poll lock held.
  std::string publish(const std::string& type, const std::string& domain,
                      const std::string& instance, const std::string& host, bool& collided) {
    AvahiClient* client = connection_->client();
    if (!group_) {
      group_ = avahi_entry_group_new(client, &AvahiAdvertisement::on_group_state, this);
      if (!group_) return client_error(client);
    } else {
      avahi_entry_group_reset(group_);
    }
    {
      std::lock_guard lock(mutex_);
      state_ = State::kRegistering;
    }
    auto check = [&](int rc) -> std::string {
      if (rc >= 0) return {};
      collided = rc == AVAHI_ERR_COLLISION;
      return avahi_strerror(rc);
    };
    for (const auto& text : record_.addresses) {
      AvahiAddress address{};
      if (!avahi_address_parse(text.c_str(), AVAHI_PROTO_INET, &address))
        return "Not an IPv4 address: " + text;
      // NO_REVERSE: the daemon may already publish the PTR of an address it
      // owns; ours only adds the forward record for our own host name.
      if (auto e = check(avahi_entry_group_add_address(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       AVAHI_PUBLISH_NO_REVERSE, host.c_str(),
                                                       &address));
          !e.empty())
        return e;
    }
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : record_.txt)
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    // The list is built by prepending; reverse it so the TXT record keeps our order.
    txt = avahi_string_list_reverse(txt);
    int rc = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), instance.c_str(),
        type.c_str(), domain.c_str(), host.c_str(), record_.port, txt);
    avahi_string_list_free(txt);
    if (auto e = check(rc); !e.empty()) return e;
    return check(avahi_entry_group_commit(group_));
  }

  // The names under which the service was registered; set once start() has
  // succeeded, read on the poll thread.
  struct Registered {
    std::string type, domain, instance, host;
  };

  ServiceRecord record_;
  std::optional<Registered> registered_;
  std::string full_name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kRegistering;
  std::string failure_text_ = "The mDNS registration failed.";
  AvahiEntryGroup* group_ = nullptr;  // owned through the client
  std::unique_ptr<Connection> connection_;
};

// ---------------------------------------------------------------------------
// Browser

class AvahiBrowser final : public Browser {
 public:
  ~AvahiBrowser() override {
    if (connection_) connection_->stop();
  }

  Status start(std::span<const std::string> types) {
    auto opened = Connection::open([this](AvahiClientState state, AvahiClient*) {
      if (state == AVAHI_CLIENT_FAILURE) end();
    });
    if (!opened) return unexpected(std::move(opened.error()));
    connection_ = std::move(*opened);
    Connection::Lock lock(*connection_);
    std::string last_error = "No service type to browse.";
    for (const auto& t : types) {
      auto [type, domain] = split_type(t);
      AvahiServiceBrowser* b = avahi_service_browser_new(
          connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), domain.c_str(),
          AvahiLookupFlags(0), &AvahiBrowser::on_browse, this);
      if (b)
        ++browsing_;
      else
        last_error = client_error(connection_->client());
    }
    if (browsing_ == 0) return unexpected(std::move(last_error));
    return {};
  }

  std::optional<ResolvedService> next(Deadline deadline) override {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    ResolvedService s = std::move(queue_.front());
    queue_.pop_front();
    return s;
  }

  bool ended() const override {
    std::lock_guard lock(mutex_);
    return ended_ && queue_.empty();
  }

 private:
  // A service seen resolved, and the addresses already delivered for it.
  struct Found {
    ResolvedService service;  // addresses left empty
    std::set<std::string> delivered;
  };

  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    arrived_.notify_all();
  }

  // Queues the addresses of `found` not delivered before. Poll thread only.
  void deliver(Found& found, const std::vector<std::string>& addresses) {
    ResolvedService event = found.service;
    for (const auto& a : addresses)
      if (found.delivered.insert(a).second) event.addresses.push_back(a);
    if (event.addresses.empty()) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(event));
    }
    arrived_.notify_all();
  }

  static void on_browse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* self) {
    auto* browser = static_cast<AvahiBrowser*>(self);
    if (event == AVAHI_BROWSER_FAILURE) {
      // The browser itself is freed with the client.
      if (--browser->browsing_ == 0) browser->end();
      return;
    }
    if (event != AVAHI_BROWSER_NEW) return;
    // Freed in on_resolved, or with the client.
    avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol, name, type,
                               domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                               &AvahiBrowser::on_resolved, self);
  }

  static void on_resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol,
                          AvahiResolverEvent event, const char* name, const char* type,
                          const char* domain, const char* host_name, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
    auto* browser = static_cast<AvahiBrowser*>(self);
    if (event == AVAHI_RESOLVER_FOUND)
      browser->resolved(avahi_service_resolver_get_client(r), name, type, domain, host_name,
                        address, port, txt);
    avahi_service_resolver_free(r);
  }

  void resolved(AvahiClient* client, const char* name, const char* type, const char* domain, const char* host_name,
                const AvahiAddress* address, uint16_t port, AvahiStringList* txt) {
    ResolvedService s;
    s.instance = name ? name : "";
    s.type_domain = std::string(type ? type : "") + "." + (domain ? domain : "") + ".";
    char full[AVAHI_DOMAIN_NAME_MAX] = {};
    if (avahi_service_name_join(full, sizeof full, name, type, domain) >= 0)
      s.full_name = std::string(full) + ".";
    else
      s.full_name = s.instance + "." + s.type_domain;
    s.host = std::string(host_name ? host_name : "") + ".";
    s.port = port;
    s.txt = txt_properties(txt);

    std::string host_key = core::ascii_lower(s.host);
    Found& found = found_[s.full_name + '\n' + host_key];
    found.service = std::move(s);
    std::vector<std::string> addresses;
    if (address && address->proto == AVAHI_PROTO_INET) {
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      avahi_address_snprint(text, sizeof text, address);
      addresses.emplace_back(text);
    }
    auto [host, fresh] = hosts_.try_emplace(host_key);
    for (const auto& a : host->second) addresses.push_back(a);
    deliver(found, addresses);

    // The resolver gives one address per resolution; a host advertised on
    // several addresses answers with an A record for each, so follow them.
    if (fresh && host_name)
      avahi_record_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host_name,
                               AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A, AvahiLookupFlags(0),
                               &AvahiBrowser::on_address_record, this);
  }

  static void on_address_record(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                                AvahiBrowserEvent event, const char* name, uint16_t, uint16_t,
                                const void* rdata, size_t size, AvahiLookupResultFlags,
                                void* self) {
    if (event != AVAHI_BROWSER_NEW || size != 4 || !name) return;
    auto* browser = static_cast<AvahiBrowser*>(self);
    AvahiAddress address{};
    address.proto = AVAHI_PROTO_INET;
    std::memcpy(&address.data.ipv4.address, rdata, 4);
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, &address);
    std::string host_key = core::ascii_lower(without_final_dot(name)) + ".";
    auto& known = browser->hosts_[host_key];
    if (std::find(known.begin(), known.end(), text) != known.end()) return;
    known.emplace_back(text);
    for (auto& [key, found] : browser->found_)
      if (key.substr(key.find('\n') + 1) == host_key) browser->deliver(found, {text});
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<ResolvedService> queue_;
  bool ended_ = false;
  // Poll thread only (and start(), before any callback can run for them).
  int browsing_ = 0;
  std::map<std::string, Found> found_;                          // full name + '\n' + host
  std::map<std::string, std::vector<std::string>> hosts_;       // host → addresses seen
  std::unique_ptr<Connection> connection_;
};

}  // namespace

std::map<std::string, std::string> txt_properties(AvahiStringList* txt) {
  std::map<std::string, std::string> out;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(l, &key, &value, &size) < 0) continue;
    out.emplace(key, value ? std::string(value, size) : std::string());
    avahi_free(key);
    avahi_free(value);
  }
  return out;
}

Expected<std::unique_ptr<Advertisement>> advertise(const ServiceRecord& record,
                                                   std::chrono::milliseconds limit) {
  if (record.addresses.empty()) return unexpected(std::string("No address to advertise on."));
  auto ad = std::make_unique<AvahiAdvertisement>(record);
  if (auto started = ad->start(limit); !started) return unexpected(std::move(started.error()));
  return std::unique_ptr<Advertisement>(std::move(ad));
}

Expected<std::unique_ptr<Browser>> browse(std::span<const std::string> types) {
  auto browser = std::make_unique<AvahiBrowser>();
  if (auto started = browser->start(types); !started) return unexpected(std::move(started.error()));
  return std::unique_ptr<Browser>(std::move(browser));
}

}  // namespace vokar::platform::mdns
