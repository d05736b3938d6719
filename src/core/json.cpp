// Strict reading on nlohmann's SAX interface; see json.h for the rules.
#include "core/json.h"

#include <limits>
#include <set>

namespace vokar::core {
namespace {

// Builds a Json value from SAX events, refusing duplicate members and
// nesting deeper than kMaxJsonDepth. With an `apart` member name, such a
// failure inside that top-level member drops the member, is kept in
// apart_error(), and the rest of the text is still read.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  // The root is held by reference and the member name as a view, so both must outlive the builder.
  explicit StrictBuilder(Json& root, std::optional<std::string_view> apart = std::nullopt)
      : root_(root), apart_(apart) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Members of a dropped value are passed over without a duplicate check.
    if (skipping_ > 0) return true;
    Frame& top = stack_.back();
    if (!top.keys.insert(k).second) return fail_with("duplicate field `" + k + "`");
    top.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // This does not go through fail_with: a syntax error ends the whole read even inside the
    // member read apart, because the end of its value can no longer be found. A message recorded
    // earlier is kept.
    if (error_.empty()) {
      std::string what = ex.what();
      // nlohmann prefixes "[json.exception.parse_error.101] parse error at line 1, column 2: ".
      if (auto colon = what.find(": "); what.rfind("[json.exception", 0) == 0 && colon != std::string::npos)
        what = what.substr(colon + 2);
      error_ = "syntax error at byte " + std::to_string(position) + ": " + what;
    }
    return false;
  }

  const std::string& error() const { return error_; }
  const std::optional<std::string>& apart_error() const { return apart_error_; }

 private:
  // One open container. `value` points into the tree under construction and stays valid because
  // only the innermost container grows: a parent gets no new element until its open child has
  // closed.
  struct Frame {
    Json* value;
    std::set<std::string, std::less<>> keys;
    std::string pending_key;
  };

  bool fail_with(std::string message) {
    // The returned bool steers the parser: true goes on reading after the member was dropped,
    // false stops it.
    if (inside_apart()) return drop_apart(std::move(message));
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Whether the builder is inside the value of the member read apart (a
  // container at frame 1 of the root object).
  bool inside_apart() const { return apart_frame_ && stack_.size() > 1; }

  // Drops the member read apart after a failure inside it; the events up to
  // the end of its value are then skipped. `open` is whether the failing
  // event opened a container (which then has no frame).
  bool drop_apart(std::string message, bool opening = false) {
    apart_error_ = std::move(message);
    // Counts the end events still to come for the dropped value. If a duplicate turns up with the
    // root and two inner containers open, the stack holds 3 frames and 2 ends must be skipped. A
    // container refused for its depth has no frame but still sends its end event, hence the extra
    // one.
    skipping_ = (stack_.size() - 1) + (opening ? 1 : 0);
    // The inner frames go before the value they point into is erased. The root's frame keeps its
    // key set, so a second member of the same name is still refused as a duplicate.
    stack_.resize(1);
    root_.erase(std::string(*apart_));
    apart_frame_ = false;
    return true;
  }

  // Places a value at the current position and returns where it now lives.
  Json* place(Json&& v) {
    // No open container means this is the top-level value itself.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    // key() has already refused duplicates, so the insertion succeeds and the iterator refers to
    // the new member.
    auto [it, inserted] = top.value->emplace(std::move(top.pending_key), std::move(v));
    (void)inserted;
    return &it.value();
  }

  bool put(Json&& v) {
    if (skipping_ > 0) return true;
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // Containers nested in a dropped value raise the count, so that their own end events do not
    // finish the skipping early.
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    // Checked before anything is placed: kMaxJsonDepth containers may be open at once, and the
    // next one is refused.
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      std::string message = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      if (inside_apart()) return drop_apart(std::move(message), true);
      return fail_with(std::move(message));
    }
    // This must run before place(), which moves pending_key away. Only a container sets the flag;
    // a scalar under that name is stored like any other value.
    if (apart_ && stack_.size() == 1 && stack_[0].value->is_object() && stack_[0].pending_key == *apart_)
      apart_frame_ = true;
    Json* where = place(std::move(container));
    stack_.push_back(Frame{where, {}, {}});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    // Back at the root's own frame, the member's value has ended, and failures in later members
    // are fatal again.
    if (stack_.size() == 1) apart_frame_ = false;
    return true;
  }

  Json& root_;
  const std::optional<std::string_view> apart_;
  std::vector<Frame> stack_;
  std::string error_;
  // Inside the value of the member read apart.
  bool apart_frame_ = false;
  // Containers still open in a dropped member's value.
  std::size_t skipping_ = 0;
  std::optional<std::string> apart_error_;
};

template <class J>
std::string dump(const J& value) {
  // An indent of -1 writes compact text. Invalid UTF-8 is replaced with U+FFFD; the library's
  // default would throw here.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

namespace {

// Runs the parser and folds its three outcomes, an exception, a refusal and success, into a
// Status. Strict mode also refuses anything but white space after the value.
Status run_parse(std::string_view text, StrictBuilder& builder) {
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception& ex) {
    return unexpected(std::string("invalid JSON: ") + ex.what());
  }
  if (!ok) return unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return {};
}

}  // namespace

Expected<Json> parse_json(std::string_view text) {
  Json root;
  StrictBuilder builder(root);
  // A failed read leaves a half-built root, which is dropped here.
  if (auto parsed = run_parse(text, builder); !parsed) return unexpected(parsed.error());
  return root;
}

Expected<JsonWithRefusedMember> parse_json_apart(std::string_view text, std::string_view member) {
  JsonWithRefusedMember out;
  StrictBuilder builder(out.value, member);
  if (auto parsed = run_parse(text, builder); !parsed) return unexpected(parsed.error());
  // Taken over only when the rest of the text was readable. It stays empty when the member was
  // absent or accepted.
  out.member_error = builder.apart_error();
  return out;
}

std::string write_json(const Json& value) { return dump(value); }
std::string write_json(const OrderedJson& value) { return dump(value); }

// Copies the tree recursively, so the call depth follows the nesting of the value. Members keep
// the order in which the source yields them.
OrderedJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (const auto& [k, v] : value.items()) out.emplace(k, to_ordered(v));
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& v : value) out.push_back(to_ordered(v));
      return out;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>();
    // The unsigned kind is kept apart, since a value above the int64_t maximum would not survive
    // the signed conversion.
    case Json::value_t::number_unsigned: return value.get<uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: break;
  }
  return nullptr;
}

bool is_whole_number(const Json& value) {
  // A number written as 1.0 is stored as floating point and therefore does not count as whole.
  return value.is_number_integer();  // true for both signed and unsigned kinds
}

std::optional<int64_t> as_int64(const Json& value) {
  // Unsigned values are tested first because is_number_integer() is true for them as well.
  // 9223372036854775808, one above the int64_t maximum, gives nullopt instead of wrapping to a
  // negative number.
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> as_uint64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Only signed values get here; a non-negative one is still accepted.
  if (value.is_number_integer()) {
    auto i = value.get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::string describe_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a fractional number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  return "an unknown value";
}

// ---- JsonFields ------------------------------------------------------------

namespace {
// Static storage lets the accessors hand out a reference even when the field is missing.
const Json& null_json() {
  static const Json kNull;
  return kNull;
}
const Json& empty_array() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}
}  // namespace

JsonFields::JsonFields(const Json& value) : object_(value) {
  // A value that is not an object is recorded as an error, not thrown. find() then reports each
  // field as absent, and this first message outlasts the "missing field" ones that follow.
  if (!value.is_object()) error_ = "expected an object, found " + describe_type(value);
}

const Json* JsonFields::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool JsonFields::has(std::string_view key) const { return find(key) != nullptr; }

void JsonFields::fail(std::string message) {
  // The first failure wins. Accessors carry on with empty or zero results after it, so what they
  // return can be relied on only while error_ is unset.
  if (!error_) error_ = std::move(message);
}

const Json* JsonFields::require(std::string_view key) {
  const Json* v = find(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  return v;
}

void JsonFields::wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  fail("invalid type for field `" + std::string(key) + "`: expected " + std::string(expected) +
       ", found " + describe_type(value));
}

std::string JsonFields::text(std::string_view key) {
  const Json* v = require(key);
  if (!v) return {};
  if (!v->is_string()) {
    wrong_type(key, *v, "a string");
    return {};
  }
  return v->get<std::string>();
}

int64_t JsonFields::integer(std::string_view key) {
  const Json* v = require(key);
  if (!v) return 0;
  auto i = as_int64(*v);
  // A whole number outside the range ends here too, and the message then reads "expected a signed
  // 64-bit integer, found an integer".
  if (!i) {
    wrong_type(key, *v, "a signed 64-bit integer");
    return 0;
  }
  return *i;
}

uint64_t JsonFields::count(std::string_view key) {
  const Json* v = require(key);
  if (!v) return 0;
  auto u = as_uint64(*v);
  if (!u) {
    wrong_type(key, *v, "an unsigned 64-bit integer");
    return 0;
  }
  return *u;
}

bool JsonFields::boolean(std::string_view key) {
  const Json* v = require(key);
  if (!v) return false;
  if (!v->is_boolean()) {
    wrong_type(key, *v, "a boolean");
    return false;
  }
  return v->get<bool>();
}

const Json& JsonFields::member(std::string_view key) {
  const Json* v = require(key);
  // A missing field and an explicit null both yield null; only the missing one sets the error.
  return v ? *v : null_json();
}

const Json& JsonFields::array(std::string_view key) {
  const Json* v = require(key);
  if (!v) return empty_array();
  if (!v->is_array()) {
    wrong_type(key, *v, "an array");
    return empty_array();
  }
  return *v;
}

std::string JsonFields::text_or(std::string_view key, std::string fallback) {
  // The fallback covers an absent field only. A present null goes to text() and is a type error,
  // unlike in optional_text(); the other `_or` accessors behave alike.
  return has(key) ? text(key) : fallback;
}

int64_t JsonFields::integer_or(std::string_view key, int64_t fallback) {
  return has(key) ? integer(key) : fallback;
}

bool JsonFields::boolean_or(std::string_view key, bool fallback) {
  return has(key) ? boolean(key) : fallback;
}

const Json& JsonFields::array_or_empty(std::string_view key) {
  return has(key) ? array(key) : empty_array();
}

std::vector<std::string> JsonFields::texts_or_empty(std::string_view key) {
  std::vector<std::string> out;
  const Json& items = array_or_empty(key);
  for (const Json& item : items) {
    if (!item.is_string()) {
      wrong_type(key, item, "an array of strings");
      // One wrong item discards the strings gathered so far, so no caller sees a shortened list.
      // The message names the type of that item.
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> JsonFields::optional_text(std::string_view key) {
  const Json* v = find(key);
  // Absent and null are both a valid "no value". A wrong type returns nullopt as well, but leaves
  // an error behind.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    wrong_type(key, *v, "a string or null");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<int64_t> JsonFields::optional_integer(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  auto i = as_int64(*v);
  if (!i) {
    wrong_type(key, *v, "a signed 64-bit integer or null");
    return std::nullopt;
  }
  return i;
}

}  // namespace vokar::core
