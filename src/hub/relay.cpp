// The till RPC relay: caller checks, queue, taken calls and stored answers.
#include "hub/relay.h"

#include <algorithm>

#include "core/base64.h"
#include "core/text.h"

namespace vokar::hub {

namespace crypto = platform::crypto;

namespace {

// Plain ranges instead of std::isalnum, whose answer depends on the locale and which must not be
// given a negative char.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Accepts 8 to 64 letters, digits or hyphens: "order-17" has 8 characters and passes, "order-1"
// has 7 and does not. Function names differ in allowing an underscore but no hyphen, and have no
// lower length beyond one.
bool is_call_id(const core::Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() >= 8 && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return ascii_alnum(c) || c == '-'; });
}

bool is_function_name(const core::Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.empty() && s.size() <= 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return ascii_alnum(c) || c == '_'; });
}

// Points into `object`, so the result holds only while that value lives unchanged. A member that
// is present but null gives a pointer, not nullptr; callers that treat the two alike must test
// is_null() themselves.
const core::Json* member(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> integer_member(const core::Json& object, std::string_view key) {
  const core::Json* v = member(object, key);
  return v ? core::as_int64(*v) : std::nullopt;
}

core::Json refusal(std::string_view code) { return core::Json{{"error", code}, {"ok", false}}; }

}  // namespace

namespace detail {

std::vector<std::string> first_perms(const std::vector<std::string>& perms) {
  auto end = perms.size() > kMaxPerms ? perms.begin() + static_cast<std::ptrdiff_t>(kMaxPerms) : perms.end();
  return std::vector<std::string>(perms.begin(), end);
}

bool is_peer_device(std::string_view device) { return core::is_device_id(device); }

std::string clip_chars(std::string_view text, std::size_t n) { return core::clip(text, n); }

// Surrounding white space is tolerated, but the decoded bytes must fill a crypto::Key exactly; a
// shorter or longer key is refused rather than padded or cut.
std::optional<crypto::Key> floor_pass_key(std::string_view key_b64) {
  auto bytes = core::base64_decode(key_b64, core::Base64Trim::kWhiteSpace);
  if (!bytes || bytes->size() != crypto::Key{}.size()) return std::nullopt;
  crypto::Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace detail

// The form of a call that is given out, its members in the order written here. The pass, the actor
// and the byte count are left out: they serve only the relay's own checks and limits.
core::OrderedJson rpc_call_json(const RpcCall& call) {
  core::OrderedJson out = core::OrderedJson::object();
  out["id"] = call.id;
  out["device"] = call.caller.device;
  out["tag"] = call.caller.tag;
  out["user"] = call.caller.user;
  out["name"] = call.caller.name;
  out["perms"] = call.caller.perms;
  out["fn"] = call.fn;
  out["args"] = core::to_ordered(call.args);
  out["at"] = call.at;
  return out;
}

// Any fault of shape gives the same code, bad_request. Missing and null `args` both leave the
// request's default; anything else must be an array.
Expected<RpcRequest> read_rpc_request(const core::Json& body) {
  const std::string bad = "bad_request";
  if (!body.is_object()) return unexpected(bad);
  const core::Json* id = member(body, "id");
  const core::Json* fn = member(body, "fn");
  if (!id || !is_call_id(*id) || !fn || !is_function_name(*fn)) return unexpected(bad);
  RpcRequest req;
  req.id = id->get<std::string>();
  req.fn = fn->get<std::string>();
  if (const core::Json* args = member(body, "args"); args && !args->is_null()) {
    if (!args->is_array()) return unexpected(bad);
    req.args = *args;
  }
  // An actor that is missing or no integer is not refused here. It stays absent, and
  // authorise_caller() then matches it with no user.
  req.actor = integer_member(body, "actor");
  if (const core::Json* pass = member(body, "pass")) req.pass = *pass;
  return req;
}

// Gives an identity only if the signature, the pass's own members and the floor's member list all
// agree; any failure gives no value and no reason, and authorise_caller() goes on to the paired
// devices.
std::optional<CallerIdentity> check_floor_pass(const FloorAuthorisation& floor,
                                               std::string_view device,
                                               std::optional<int64_t> actor, const core::Json& pass,
                                               int64_t now_ms) {
  const core::Json* p = member(pass, "p");
  const core::Json* s = member(pass, "s");
  if (!p || !s || !p->is_string() || !s->is_string()) return std::nullopt;
  const auto& payload_text = p->get_ref<const std::string&>();
  // Measured before any decoding or hashing, so an overlong text costs no work.
  if (payload_text.size() > kFloorPassMaxBytes) return std::nullopt;
  auto signature = core::hex_decode(s->get_ref<const std::string&>());
  if (!signature || signature->size() != crypto::Digest{}.size()) return std::nullopt;
  // The signature covers the text of `p` as sent, not the bytes it decodes to. Nothing inside the
  // payload is read until it matches.
  crypto::Digest expected = crypto::hmac_sha256(floor.pass_key, crypto::as_bytes(payload_text));
  if (!crypto::constant_time_equal(expected, *signature)) return std::nullopt;

  auto payload_bytes = core::base64url_decode(payload_text);
  if (!payload_bytes) return std::nullopt;
  auto payload =
      core::parse_json(std::string_view(reinterpret_cast<const char*>(payload_bytes->data()),
                                        payload_bytes->size()));
  if (!payload || !payload->is_object()) return std::nullopt;
  auto v = integer_member(*payload, "v");
  auto u = integer_member(*payload, "u");
  auto i = integer_member(*payload, "i");
  auto x = integer_member(*payload, "x");
  const core::Json* d = member(*payload, "d");
  // A missing `v` also fails here, since an empty optional is unequal to 1.
  if (v != 1 || !u || !actor || *u != *actor) return std::nullopt;
  if (!d || !d->is_string() || d->get_ref<const std::string&>() != device) return std::nullopt;
  // The bounds differ: with floor.at 1000, an `i` of 1000 is refused and 1001 passes, while an `x`
  // equal to now_ms still passes.
  if (!i || *i <= floor.at || !x || *x < now_ms) return std::nullopt;
  auto m = floor.members.find(*u);
  if (m == floor.members.end()) return std::nullopt;

  CallerIdentity caller;
  caller.device = std::string(device);
  caller.user = *u;
  // Permissions and name come from the floor's current list, not from the pass, so a change there
  // applies to passes already given out.
  caller.perms = m->second.perms;
  caller.name = m->second.name;
  if (const core::Json* t = member(*payload, "t"); t && t->is_string()) {
    caller.tag = core::clip(t->get_ref<const std::string&>(), 8);
  }
  return caller;
}

// Decides who is calling. A revoked device is refused before anything else, even if it is paired.
// Then a floor pass is tried, and if it is missing or fails, the paired devices are. Without a
// `floor` the pass is not looked at.
Expected<CallerIdentity> authorise_caller(const PeerTable& peers,
                                          const std::optional<FloorAuthorisation>& floor,
                                          std::string_view device, std::optional<int64_t> actor,
                                          const core::Json& pass, int64_t now_ms) {
  if (floor) {
    if (floor->revoked.contains(device)) return unexpected(std::string("not_paired"));
    if (!pass.is_null()) {
      if (auto caller = check_floor_pass(*floor, device, actor, pass, now_ms)) return *caller;
    }
  }
  auto peer = peers.find(device);
  if (peer == peers.end()) return unexpected(std::string("not_paired"));
  const PairedPeer& p = peer->second;
  // A paired device speaks only for its own user: one paired without a user, or a request without
  // an actor, ends here.
  if (!p.user || !actor || *actor != *p.user) return unexpected(std::string("wrong_user"));
  return CallerIdentity{p.device, *p.user, p.perms, p.tag, p.name};
}

// ---- RelayTables ------------------------------------------------------------

RelayTables::RelayTables(const core::Clock& clock, std::chrono::milliseconds answer_wait)
    : clock_(clock), answer_wait_(answer_wait) {}

// Takes no lock, although call() reads the listener under it, so set it before calls can arrive.
void RelayTables::set_call_listener(std::function<void()> listener) {
  call_listener_ = std::move(listener);
}

// Needs mu_ held, as the other _locked methods do. An answer sits in three tables, results_ by id,
// results_by_age_ by order and device_answers_ by device, and they must change together with
// answer_bytes_.
void RelayTables::store_answer_locked(std::string_view id, const core::Json& answer,
                                      std::string device, int64_t now_ms) {
  // An earlier answer under this id goes first, so its bytes are not counted twice. It must happen
  // before `mine` is taken below, because erasing a device's last answer removes that device's
  // entry.
  erase_answer_locked(id);
  auto text = std::make_shared<const std::string>(core::write_json(answer));
  const std::size_t bytes = text->size() + id.size() + device.size() + kStoredAnswerOverhead;
  // Orders only rise, so the first entry of results_by_age_, and of a device's `orders`, is the
  // oldest.
  const uint64_t order = next_order_++;
  DeviceAnswers& mine = device_answers_[device];
  mine.bytes += bytes;
  mine.orders.insert(order);
  answer_bytes_ += bytes;
  results_by_age_.emplace(order, std::string(id));
  results_.insert_or_assign(std::string(id),
                            StoredAnswer{std::move(text), std::move(device), now_ms, order, bytes});

  // Oldest first out: this device's answers beyond its share, then anyone's
  // beyond the count or the size in all. The answer just stored stays.
  while (mine.bytes > kRelayDeviceAnswerBytes && *mine.orders.begin() != order) {
    // `mine` stays valid through this loop: the new answer's order is still in the set, so the
    // device's entry cannot become empty and be removed.
    erase_answer_locked(results_by_age_.at(*mine.orders.begin()));
  }
  while ((results_.size() > kRelayResultLimit || answer_bytes_ > kRelayAnswerBytes) &&
         results_by_age_.begin()->first != order) {
    erase_answer_locked(results_by_age_.begin()->second);
  }
}

void RelayTables::erase_answer_locked(std::string_view id) {
  auto it = results_.find(id);
  if (it == results_.end()) return;
  // A reference into results_, and `id` may itself view text held by one of these tables. That is
  // why `id` is used only for the search above and the entry in results_ is erased last.
  const StoredAnswer& stored = it->second;
  auto device = device_answers_.find(stored.device);
  device->second.bytes -= stored.bytes;
  device->second.orders.erase(stored.order);
  if (device->second.orders.empty()) device_answers_.erase(device);
  answer_bytes_ -= stored.bytes;
  results_by_age_.erase(stored.order);
  results_.erase(it);
}

// Drops answers that have reached their age limit and turns calls taken too long ago into stored
// refusals, so that their callers get an answer even if the till never replies.
void RelayTables::expire_locked(int64_t now_ms) {
  // Answers are stored in the order of the clock, so the expired ones are
  // at the front.
  while (!results_by_age_.empty()) {
    auto oldest = results_.find(results_by_age_.begin()->second);
    if (now_ms - oldest->second.stored_ms < kResultLifeMs) break;
    erase_answer_locked(oldest->first);
  }
  bool answered = false;
  for (auto it = taken_.begin(); it != taken_.end();) {
    if (now_ms - it->second.taken_ms > kTakenLifeMs) {
      // Stored before the erase, since the id and the device still live in the taken entry.
      store_answer_locked(it->first, refusal("till_no_answer"), std::move(it->second.device),
                          now_ms);
      it = taken_.erase(it);
      answered = true;
    } else {
      ++it;
    }
  }
  // A caller still waiting on such a call can have its answer now.
  if (answered) cv_.notify_all();
}

// Checks the queued calls against the present peers and floor. For example, a pass whose `x` is
// 5000 was good when the call came at 4900 but fails at 5100; the call then stands only if the
// device is paired with the same user. Returns whether any was refused, and the caller must then
// notify cv_.
bool RelayTables::recheck_queue_locked(int64_t now_ms) {
  bool refused = false;
  for (auto it = queue_.begin(); it != queue_.end();) {
    auto caller = authorise_caller(peers_, floor_, it->caller.device, it->actor, it->pass, now_ms);
    if (caller) {
      // The fresh identity replaces the old one, so the till sees present permissions and names.
      it->caller = std::move(*caller);
      ++it;
      continue;
    }
    store_answer_locked(it->id, refusal(caller.error()), it->caller.device, now_ms);
    // Must come before the erase, as it reads the call's size and device.
    unqueued_locked(*it);
    it = queue_.erase(it);
    refused = true;
  }
  return refused;
}

void RelayTables::unqueued_locked(const RpcCall& call) {
  queued_bytes_ -= call.bytes;
  auto device = device_queued_bytes_.find(call.caller.device);
  if (device == device_queued_bytes_.end()) return;
  device->second -= call.bytes;
  // Entries at zero are removed, so the table holds only devices with calls waiting in the queue.
  if (device->second == 0) device_queued_bytes_.erase(device);
}

bool RelayTables::queued_locked(std::string_view id) const {
  return std::any_of(queue_.begin(), queue_.end(), [&](const RpcCall& c) { return c.id == id; });
}

namespace {

core::Json answer_of(const std::shared_ptr<const std::string>& text) {
  auto value = core::parse_json(*text);  // written by the relay itself
  return value ? std::move(*value) : core::Json::object();
}

}  // namespace

// Returns a refusal, the answer, or `pending` when the wait ends without one. A repeated id is not
// queued again: it gets the stored answer, or waits with the first call. That makes it possible to
// ask again after `pending` without the till running the call twice while the id is still known.
core::Json RelayTables::call(std::string_view device, const RpcRequest& request) {
  // One reading serves expiry, the floor pass and the call's arrival time.
  int64_t now = clock_.now_ms();
  std::unique_lock lock(mu_);
  expire_locked(now);
  auto caller = authorise_caller(peers_, floor_, device, request.actor, request.pass, now);
  if (!caller) return refusal(caller.error());

  if (auto found = results_.find(request.id); found != results_.end()) {
    // The shared text outlives its entry, so it can be parsed after the lock is released even if
    // the answer is evicted meanwhile.
    auto text = found->second.text;
    lock.unlock();
    return answer_of(text);
  }
  bool is_new = !taken_.contains(request.id) && !queued_locked(request.id);
  std::size_t bytes = 0;
  // Only a new call takes room in the queue, so the limits do not turn away a repeated id. The
  // size is checked against both the whole queue and the device's share, which keeps one device
  // from filling it.
  if (is_new) {
    if (queue_.size() >= kRelayQueueLimit) return refusal("busy");
    bytes = core::write_json(request.args).size() + request.id.size() + request.fn.size() +
            kQueuedCallOverhead;
    auto mine = device_queued_bytes_.find(caller->device);
    std::size_t device_bytes = mine == device_queued_bytes_.end() ? 0 : mine->second;
    if (queued_bytes_ + bytes > kRelayQueueBytes || device_bytes + bytes > kRelayDeviceQueueBytes) {
      return refusal("busy");
    }
  }

  // The wait runs on the steady clock, so setting the wall clock neither stretches nor cuts it.
  auto deadline = std::chrono::steady_clock::now() + answer_wait_;
  ++waiting_;
  if (is_new) {
    queued_bytes_ += bytes;
    device_queued_bytes_[caller->device] += bytes;
    queue_.push_back(RpcCall{request.id, std::move(*caller), request.fn, request.args, now,
                             request.actor, request.pass, bytes});
    if (call_listener_) {
      // Called without the lock so that the listener may come back into the relay, for instance
      // through take(). An answer that arrives meanwhile is not missed, because the loop below
      // looks before it waits.
      lock.unlock();
      call_listener_();
      lock.lock();
    }
  }
  std::shared_ptr<const std::string> text;
  for (;;) {
    // A notify wakes all waiters for any change, so each looks again for its own id. Looking
    // before the deadline test lets an answer that came just in time win.
    if (auto found = results_.find(request.id); found != results_.end()) {
      text = found->second.text;
      break;
    }
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) break;
    cv_.wait_until(lock, deadline);
  }
  --waiting_;
  lock.unlock();
  // The call itself stays queued or taken; only this wait is over.
  if (!text) return core::Json{{"ok", false}, {"pending", true}};
  return answer_of(text);
}

// Empties the queue and hands its calls to the till, after refusing those whose callers no longer
// pass.
std::vector<RpcCall> RelayTables::take() {
  int64_t now = clock_.now_ms();
  std::vector<RpcCall> out;
  bool refused;
  {
    std::lock_guard lock(mu_);
    expire_locked(now);
    refused = recheck_queue_locked(now);
    out.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    queued_bytes_ = 0;
    device_queued_bytes_.clear();
    // Noted under the same lock that emptied the queue, so a repeated id is found in one of the
    // two at any moment. The device is kept to charge the later answer to its share.
    for (const RpcCall& c : out) taken_[c.id] = TakenCall{now, c.caller.device};
  }
  if (refused) cv_.notify_all();
  return out;
}

// Stores the till's answer and wakes the waiters. Null counts as an empty object; other
// non-objects are refused and leave the call taken. A newer answer replaces one already stored
// under the id.
Status RelayTables::reply(std::string_view id, core::Json result) {
  if (result.is_null()) result = core::Json::object();
  if (!result.is_object()) {
    return unexpected(std::string("The answer to a relayed call must be a JSON object or null."));
  }
  int64_t now = clock_.now_ms();
  {
    std::lock_guard lock(mu_);
    std::string device;
    if (auto it = taken_.find(id); it != taken_.end()) {
      device = std::move(it->second.device);
      taken_.erase(it);
    }
    store_answer_locked(id, result, std::move(device), now);
  }
  cv_.notify_all();
  return {};
}

// Raises the revision under the lock, so a watcher cannot miss it between its comparison and its
// wait.
uint64_t RelayTables::touch() {
  uint64_t rev;
  {
    std::lock_guard lock(mu_);
    rev = ++revision_;
  }
  cv_.notify_all();
  return rev;
}

// Returns at once if the revision already differs from `since`; otherwise at the next touch(), the
// deadline or stop(). A result equal to `since` means nothing changed.
uint64_t RelayTables::watch(uint64_t since, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  while (revision_ == since && !stopping_ && std::chrono::steady_clock::now() < deadline) {
    cv_.wait_until(lock, deadline);
  }
  return revision_;
}

// Both tables change under one lock, so no call is judged by the new peers and the old floor.
// Queued calls are checked again at once; calls already taken are not.
std::size_t RelayTables::replace_peers(PeerTable peers, std::optional<FloorAuthorisation> floor) {
  int64_t now = clock_.now_ms();
  std::size_t count;
  bool refused;
  {
    std::lock_guard lock(mu_);
    peers_ = std::move(peers);
    floor_ = std::move(floor);
    refused = recheck_queue_locked(now);
    count = peers_.size();
  }
  // The callers of refused calls are waiting for their answer.
  if (refused) cv_.notify_all();
  return count;
}

// Ends present waits, and later ones return without waiting, since the flag is not cleared here.
void RelayTables::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

std::size_t RelayTables::peer_count() const {
  std::lock_guard lock(mu_);
  return peers_.size();
}

std::size_t RelayTables::queued_count() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

uint64_t RelayTables::revision() const {
  std::lock_guard lock(mu_);
  return revision_;
}

std::size_t RelayTables::waiting_count() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

std::size_t RelayTables::answer_count() const {
  std::lock_guard lock(mu_);
  return results_.size();
}

std::size_t RelayTables::answer_bytes() const {
  std::lock_guard lock(mu_);
  return answer_bytes_;
}

std::size_t RelayTables::device_answer_bytes(std::string_view device) const {
  std::lock_guard lock(mu_);
  auto it = device_answers_.find(device);
  return it == device_answers_.end() ? 0 : it->second.bytes;
}

}  // namespace vokar::hub
