// Multicast DNS on Windows: the system responder's DnsService* functions
// (Windows 10 and later), loaded from dnsapi.dll at run time so that the host
// still starts where they are missing; advertise() and browse() then fail and
// the hub runs unadvertised.
//
// The system calls our completion routines on its own threads, possibly after
// a cancel. Their context is therefore never a pointer to our objects but a
// key into a process-wide table: a routine whose key is gone (the object was
// destroyed) only frees what it was handed.
//
// Limits of the system interface: a registration carries one IPv4 address
// (the first of the list), and a resolution reports one address per instance.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif

#include "platform/mdns.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <windns.h>
// clang-format on

#include "platform/windows/win_text.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <type_traits>
#include <unordered_map>

#ifndef DNS_REQUEST_PENDING
// Registers a service or browses for services, and turns the system's asynchronous callbacks into
// calls that wait. advertise() creates a DnsAdvertisement, whose start() blocks on a Completion
// until on_register_complete signals it or the limit passes. browse() starts one request per type;
// on_browse takes new instance names from the PTR records and has each resolved, on_resolved
// queues the result in BrowseState, and next() hands it out. BrowseState is shared under its
// mutex, and requests refer to it weakly, so results that arrive after the browser is gone are
// dropped. The destructors withdraw or cancel what start() began.
#define DNS_REQUEST_PENDING 9506L
#endif

namespace vokar::platform::mdns {
namespace {

// ---------------------------------------------------------------------------
// dnsapi.dll

struct DnsApi {
  // decltype takes only the signature from the header and does not use the function, so these
  // members add no load-time import from dnsapi.dll.
  decltype(&DnsServiceConstructInstance) construct_instance = nullptr;
  decltype(&DnsServiceFreeInstance) free_instance = nullptr;
  decltype(&DnsServiceRegister) register_service = nullptr;
  decltype(&DnsServiceDeRegister) deregister_service = nullptr;
  decltype(&DnsServiceRegisterCancel) register_cancel = nullptr;
  decltype(&DnsServiceBrowse) browse = nullptr;
  decltype(&DnsServiceBrowseCancel) browse_cancel = nullptr;
  decltype(&DnsServiceResolve) resolve = nullptr;
  decltype(&DnsServiceResolveCancel) resolve_cancel = nullptr;
  decltype(&DnsFree) free = nullptr;

  // All or nothing: the code below calls these pointers without testing them one by one.
  bool complete() const {
    return construct_instance && free_instance && register_service && deregister_service &&
           register_cancel && browse && browse_cancel && resolve && resolve_cancel && free;
  }
};

// A missing export leaves `fn` null, which complete() then reports.
template <class Fn>
void load(HMODULE module, Fn& fn, const char* name) {
  // FARPROC to the real signature; the detour through void* keeps the
  // compiler's function-cast warning quiet.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The functions, or nullptr when this Windows lacks them.
const DnsApi* dns_api() {
  // Initialised once, even when threads race to get here. The module is never unloaded, so the
  // pointers stay valid for the life of the process.
  static const DnsApi api = [] {
    DnsApi a;
    HMODULE m = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return a;
    load(m, a.construct_instance, "DnsServiceConstructInstance");
    load(m, a.free_instance, "DnsServiceFreeInstance");
    load(m, a.register_service, "DnsServiceRegister");
    load(m, a.deregister_service, "DnsServiceDeRegister");
    load(m, a.register_cancel, "DnsServiceRegisterCancel");
    load(m, a.browse, "DnsServiceBrowse");
    load(m, a.browse_cancel, "DnsServiceBrowseCancel");
    load(m, a.resolve, "DnsServiceResolve");
    load(m, a.resolve_cancel, "DnsServiceResolveCancel");
    load(m, a.free, "DnsFree");
    return a;
  }();
  return api.complete() ? &api : nullptr;
}

// ---------------------------------------------------------------------------
// Text

// "_zazarozu._tcp" or "_zazarozu._tcp.local." → "_zazarozu._tcp.local" (the
// form the system functions take).
std::string query_type(std::string_view type) {
  if (!type.empty() && type.back() == '.') type.remove_suffix(1);
  std::string out(type);
  // The size test keeps the pointer from starting before the text. The comparison ignores case, so
  // "_ipp._tcp.LOCAL" gets no second suffix.
  if (out.size() < 6 || _stricmp(out.c_str() + out.size() - 6, ".local") != 0) out += ".local";
  return out;
}

std::string with_final_dot(std::string name) {
  if (name.empty() || name.back() != '.') name.push_back('.');
  return name;
}

// ---------------------------------------------------------------------------
// Completion contexts

// Objects that completion routines may reach, by key. A key is never reused.
template <class T>
class Contexts {
 public:
  // The table shares ownership, so an object lives at least until its key is taken. Keys start at
  // 1, which leaves null free to mean "no key".
  static void* add(const std::shared_ptr<T>& object) {
    std::lock_guard lock(mutex_);
    uintptr_t key = ++last_;
    table_[key] = object;
    return reinterpret_cast<void*>(key);
  }
  // Returns a shared owner, so the object outlives the routine using it even if another thread
  // takes the key meanwhile.
  static std::shared_ptr<T> find(void* key) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(reinterpret_cast<uintptr_t>(key));
    return it == table_.end() ? nullptr : it->second;
  }
  // Only one caller gets the object for a key. This settles the race between a completing resolve
  // and a browser that is being destroyed.
  static std::shared_ptr<T> take(void* key) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(reinterpret_cast<uintptr_t>(key));
    if (it == table_.end()) return nullptr;
    auto object = std::move(it->second);
    table_.erase(it);
    return object;
  }

 private:
  // Each T has its own table and counter, so the same number can occur in both. A key must go back
  // to the Contexts<T> that issued it.
  static inline std::mutex mutex_;
  static inline uintptr_t last_ = 0;
  static inline std::unordered_map<uintptr_t, std::shared_ptr<T>> table_;
};

// ---------------------------------------------------------------------------
// Advertisement

struct Completion {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  DWORD status = ERROR_SUCCESS;

  // `done` is still true from the registration; without the reset, the wait for the deregistration
  // would return at once.
  void reset() {
    std::lock_guard lock(mutex);
    done = false;
  }
  // Returns false on timeout. If the routine ran before the wait began, the predicate is already
  // true and nothing blocks.
  bool wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return done_cv.wait_until(lock, deadline, [&] { return done; });
  }
};

// Uses find, not take, because the same key serves the registration and later the deregistration.
// The instance handed in belongs to this routine and is freed even when the key is gone.
VOID WINAPI on_register_complete(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
  if (instance) dns_api()->free_instance(instance);
  auto completion = Contexts<Completion>::find(context);
  if (!completion) return;
  {
    std::lock_guard lock(completion->mutex);
    completion->done = true;
    completion->status = status;
  }
  completion->done_cv.notify_all();
}

class DnsAdvertisement final : public Advertisement {
 public:
  explicit DnsAdvertisement(const DnsApi& api) : api_(api) {}

  // The order matters: request_ points to instance_, so deregistration comes first. Then the key
  // is taken, which makes later callbacks find nothing, and only then is the instance freed. After
  // a failed start(), registered_ is false and just the last two steps apply.
  ~DnsAdvertisement() override {
    if (registered_) {
      // Deregistration completes through the same routine; wait for it a
      // little so the goodbye goes out before the instance is freed.
      completion_->reset();
      if (api_.deregister_service(&request_, nullptr) == DNS_REQUEST_PENDING)
        completion_->wait(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    }
    if (key_) Contexts<Completion>::take(key_);
    if (instance_) api_.free_instance(instance_);
  }

  const std::string& full_name() const override { return full_name_; }

  // Blocks until the registration is confirmed, fails or runs out of time. On failure it leaves
  // the cleanup to the destructor.
  Status start(const ServiceRecord& record, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    IN_ADDR first{};
    // InetPtonA returns 1 only for a valid dotted address, so a first entry in IPv6 form is
    // refused even if an IPv4 address follows.
    if (record.addresses.empty() || InetPtonA(AF_INET, record.addresses.front().c_str(), &first) != 1)
      return unexpected(std::string("No IPv4 address to advertise on."));
    IP4_ADDRESS ip4 = first.S_un.S_addr;  // network byte order, as the API expects

    // Instance "Office" of type "_ipp._tcp" gives "Office._ipp._tcp.local"; full_name_ is the same
    // with a final dot.
    std::string name = record.instance + "." + query_type(record.type);
    full_name_ = with_final_dot(name);
    std::string host = record.host;
    if (!host.empty() && host.back() == '.') host.pop_back();
    std::wstring w_name = win::to_wide(name);
    std::wstring w_host = win::to_wide(host);
    std::vector<std::wstring> keys, values;
    for (const auto& [k, v] : record.txt) {
      keys.push_back(win::to_wide(k));
      values.push_back(win::to_wide(v));
    }
    // Pointers are collected only once both string vectors are complete, because a growing vector
    // moves its strings and would leave earlier pointers dangling.
    std::vector<PCWSTR> key_ptrs, value_ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      key_ptrs.push_back(keys[i].c_str());
      value_ptrs.push_back(values[i].c_str());
    }
    // The constructed instance holds copies of every text.
    instance_ = api_.construct_instance(w_name.c_str(), w_host.c_str(), &ip4, nullptr, record.port,
                                        0, 0, static_cast<DWORD>(keys.size()),
                                        key_ptrs.empty() ? nullptr : key_ptrs.data(),
                                        value_ptrs.empty() ? nullptr : value_ptrs.data());
    if (!instance_) return unexpected(std::string("Could not describe the mDNS service."));

    // The key must be in the table before the request starts, since the routine may run before
    // register_service returns.
    key_ = Contexts<Completion>::add(completion_);
    request_.Version = DNS_QUERY_REQUEST_VERSION1;
    request_.InterfaceIndex = 0;
    request_.pServiceInstance = instance_;
    request_.pRegisterCompletionCallback = &on_register_complete;
    request_.pQueryContext = key_;
    request_.hCredentials = nullptr;
    request_.unicastEnabled = FALSE;
    DWORD rc = api_.register_service(&request_, &cancel_);
    // Any other code means the request was not accepted, so there is no completion to wait for.
    if (rc != DNS_REQUEST_PENDING) return unexpected(win::error_text(rc));
    if (!completion_->wait(deadline)) {
      api_.register_cancel(&cancel_);
      return unexpected(std::string("The mDNS registration was not confirmed in time."));
    }
    // The routine sets `status` together with `done` under the mutex, and wait() has seen `done`,
    // so the value is settled.
    if (completion_->status != ERROR_SUCCESS) return unexpected(win::error_text(completion_->status));
    // From here on the destructor has something to deregister.
    registered_ = true;
    return {};
  }

 private:
  const DnsApi& api_;
  // Shared because the context table is a second owner while the key is registered.
  std::shared_ptr<Completion> completion_ = std::make_shared<Completion>();
  void* key_ = nullptr;
  PDNS_SERVICE_INSTANCE instance_ = nullptr;
  // A member, not a local, because the destructor passes the same structure to deregister_service.
  DNS_SERVICE_REGISTER_REQUEST request_{};
  DNS_SERVICE_CANCEL cancel_{};
  bool registered_ = false;
  std::string full_name_;
};

// ---------------------------------------------------------------------------
// Browser

struct BrowseState;

// One outstanding browse or resolve request.
struct Operation {
  // Weak, because the process-wide table owns the operation; a strong pointer would keep the state
  // alive after its browser.
  std::weak_ptr<BrowseState> state;
  std::string type_domain;  // "_ipp._tcp.local."
  std::wstring query;       // kept alive while the request runs
  DNS_SERVICE_CANCEL cancel{};
  // Tells the destructor which of the two cancel functions fits.
  bool is_browse = false;
};

struct BrowseState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ResolvedService> queue;
  // Set once the last running browse has failed; next() then stops waiting.
  bool ended = false;
  bool closing = false;
  // Browse requests accepted by the system and not yet failed.
  int browsing = 0;
  std::set<std::wstring> asked;                              // instances being or already resolved
  std::map<std::string, std::set<std::string>> delivered;   // full name + '\n' + host → addresses
  std::set<void*> operations;                                // keys of requests not completed
};

VOID WINAPI on_resolved(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance);

// Starts resolving `name`. Called without the state's lock: the system may
// complete the request on this very thread.
void start_resolve(const DnsApi& api, const std::shared_ptr<BrowseState>& state,
                   const std::string& type_domain, const std::wstring& name) {
  auto op = std::make_shared<Operation>();
  op->state = state;
  op->type_domain = type_domain;
  op->query = name;
  void* key = Contexts<Operation>::add(op);
  {
    std::lock_guard lock(state->mutex);
    // Recorded before the request starts, so that a completion on another thread finds the key to
    // erase.
    state->operations.insert(key);
  }
  DNS_SERVICE_RESOLVE_REQUEST request{};
  request.Version = DNS_QUERY_REQUEST_VERSION1;
  request.InterfaceIndex = 0;
  request.QueryName = op->query.data();
  request.pResolveCompletionCallback = &on_resolved;
  request.pQueryContext = key;
  // No completion follows a refused request, so its records are undone here. Removing the name
  // from `asked` lets a later announcement try again.
  if (api.resolve(&request, &op->cancel) != DNS_REQUEST_PENDING) {
    Contexts<Operation>::take(key);
    std::lock_guard lock(state->mutex);
    state->operations.erase(key);
    state->asked.erase(name);
  }
}

// Runs repeatedly for one browse, so it looks the key up without taking it. Names are copied out
// under the lock and resolved after its release, because start_resolve locks the same mutex.
VOID WINAPI on_browse(DWORD status, PVOID context, PDNS_RECORD records) {
  const DnsApi& api = *dns_api();
  auto op = Contexts<Operation>::find(context);
  auto state = op ? op->state.lock() : nullptr;
  std::vector<std::wstring> to_resolve;
  if (state) {
    std::lock_guard lock(state->mutex);
    if (status != ERROR_SUCCESS) {
      // With two types, the first failure takes the count from 2 to 1 and browsing goes on; the
      // second reaches 0 and ends it.
      if (!state->closing && --state->browsing == 0) state->ended = true;
    } else if (!state->closing) {
      // The browse delivers wide records whatever the UNICODE setting.
      for (auto* r = reinterpret_cast<PDNS_RECORDW>(records); r; r = r->pNext) {
        if (r->wType != DNS_TYPE_PTR || r->dwTtl == 0) continue;  // TTL 0: a goodbye
        const wchar_t* name = r->Data.PTR.pNameHost;
        // insert() reports true only for a new name, so repeated announcements of an instance do
        // not start another resolve.
        if (name && state->asked.insert(name).second) to_resolve.emplace_back(name);
      }
    }
  }
  // Freed even when the browser is gone. The names to resolve are copies and do not point into
  // these records.
  if (records) api.free(records, DnsFreeRecordList);
  if (!state) return;
  state->arrived.notify_all();
  for (const auto& name : to_resolve) start_resolve(api, state, op->type_domain, name);
}

// A resolve completes once, so the key is taken here. A null `op` means the browser took it first,
// and then only the instance is freed.
VOID WINAPI on_resolved(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
  const DnsApi& api = *dns_api();
  auto op = Contexts<Operation>::take(context);
  auto state = op ? op->state.lock() : nullptr;
  if (state && status == ERROR_SUCCESS && instance) {
    ResolvedService s;
    s.full_name = with_final_dot(win::to_utf8(instance->pszInstanceName));
    s.type_domain = op->type_domain;
    s.instance = s.full_name;
    std::string suffix = "." + op->type_domain;
    // With type domain "_ipp._tcp.local.", "Office._ipp._tcp.local." is cut to "Office". The size
    // test ensures that at least one character remains.
    if (s.instance.size() > suffix.size() &&
        _stricmp(s.instance.c_str() + s.instance.size() - suffix.size(), suffix.c_str()) == 0)
      s.instance.resize(s.instance.size() - suffix.size());
    s.host = with_final_dot(win::to_utf8(instance->pszHostName));
    s.port = instance->wPort;
    for (DWORD i = 0; i < instance->dwPropertyCount; ++i)
      s.txt.emplace(win::to_utf8(instance->keys[i]), win::to_utf8(instance->values[i]));
    std::vector<std::string> addresses;
    if (instance->ip4Address) {
      IN_ADDR in{};
      in.S_un.S_addr = *instance->ip4Address;
      char text[INET_ADDRSTRLEN] = {};
      if (InetNtopA(AF_INET, &in, text, sizeof text)) addresses.emplace_back(text);
    }
    {
      std::lock_guard lock(state->mutex);
      state->operations.erase(context);
      auto& delivered = state->delivered[s.full_name + '\n' + s.host];
      for (const auto& a : addresses)
        if (delivered.insert(a).second) s.addresses.push_back(a);
      if (!s.addresses.empty()) state->queue.push_back(std::move(s));
    }
    state->arrived.notify_all();
  } else if (state) {
    std::lock_guard lock(state->mutex);
    state->operations.erase(context);
    // A failed resolution may succeed when the instance is announced again.
    if (op) state->asked.erase(op->query);
  }
  if (instance) api.free_instance(instance);
}

class DnsBrowser final : public Browser {
 public:
  explicit DnsBrowser(const DnsApi& api) : api_(api) {}

  // `closing` is set first, so on_browse starts nothing new from then on. The cancel calls run
  // without the state's lock, which the completion routines need.
  ~DnsBrowser() override {
    std::set<void*> keys;
    {
      std::lock_guard lock(state_->mutex);
      state_->closing = true;
      keys.swap(state_->operations);
    }
    for (void* key : keys) {
      // Taken before the cancel, so a routine that runs late no longer finds its context.
      auto op = Contexts<Operation>::take(key);
      if (!op) continue;  // completed meanwhile
      if (op->is_browse)
        api_.browse_cancel(&op->cancel);
      else
        api_.resolve_cancel(&op->cancel);
    }
  }

  Status start(std::span<const std::string> types) {
    // Held across the browse calls, so a routine on another thread cannot lower `browsing` before
    // the request has been counted.
    std::lock_guard lock(state_->mutex);
    // Reported when `types` is empty and no call supplies an error.
    DWORD last = ERROR_INVALID_PARAMETER;
    for (const auto& type : types) {
      auto op = std::make_shared<Operation>();
      op->state = state_;
      op->type_domain = with_final_dot(query_type(type));
      op->query = win::to_wide(query_type(type));
      op->is_browse = true;
      void* key = Contexts<Operation>::add(op);
      DNS_SERVICE_BROWSE_REQUEST request{};
      request.Version = DNS_QUERY_REQUEST_VERSION1;
      request.InterfaceIndex = 0;
      request.QueryName = op->query.c_str();
      request.pBrowseCallback = &on_browse;
      request.pQueryContext = key;
      DWORD rc = static_cast<DWORD>(api_.browse(&request, &op->cancel));
      if (rc == DNS_REQUEST_PENDING) {
        state_->operations.insert(key);
        ++state_->browsing;
      } else {
        Contexts<Operation>::take(key);
        last = rc;
      }
    }
    // One accepted type is enough; errors of the others are dropped. Only if none starts is the
    // last error returned.
    if (state_->browsing == 0) return unexpected(win::error_text(last));
    return {};
  }

  // Returns nullopt both at the deadline and when browsing has ended; ended() tells the two apart.
  // Results still queued are handed out even after the end.
  std::optional<ResolvedService> next(Deadline deadline) override {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_until(lock, deadline,
                               [&] { return !state_->queue.empty() || state_->ended; });
    if (state_->queue.empty()) return std::nullopt;
    ResolvedService s = std::move(state_->queue.front());
    state_->queue.pop_front();
    return s;
  }

  bool ended() const override {
    std::lock_guard lock(state_->mutex);
    // Stays false until the queue is drained, so a caller that loops on it misses no result.
    return state_->ended && state_->queue.empty();
  }

 private:
  const DnsApi& api_;
  std::shared_ptr<BrowseState> state_ = std::make_shared<BrowseState>();
};

}  // namespace

Expected<std::unique_ptr<Advertisement>> advertise(const ServiceRecord& record,
                                                   std::chrono::milliseconds limit) {
  if (record.addresses.empty()) return unexpected(std::string("No address to advertise on."));
  const DnsApi* api = dns_api();
  if (!api) return unexpected(std::string("This Windows has no mDNS service functions."));
  auto ad = std::make_unique<DnsAdvertisement>(*api);
  // On failure `ad` is destroyed on return, which drops its key and frees its instance.
  if (auto started = ad->start(record, limit); !started) return unexpected(started.error());
  return std::unique_ptr<Advertisement>(std::move(ad));
}

Expected<std::unique_ptr<Browser>> browse(std::span<const std::string> types) {
  const DnsApi* api = dns_api();
  if (!api) return unexpected(std::string("This Windows has no mDNS service functions."));
  auto browser = std::make_unique<DnsBrowser>(*api);
  // A browser that could not start is destroyed here, with no requests left to cancel.
  if (auto started = browser->start(types); !started) return unexpected(started.error());
  return std::unique_ptr<Browser>(std::move(browser));
}

}  // namespace vokar::platform::mdns
