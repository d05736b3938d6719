/*
 * Turns a call's JSON arguments into statements and bindable values, and writes text back out as
 * JSON. The statement readers yield views of the SQL and a pointer to its parameter array; the
 * parameter functions turn such an array into SqlValues. These refer to the JSON they were read
 * from, so it must stay alive and unchanged until they have been used. Bad input comes back as an
 * error value, at the first element refused.
 */
#include "store/values.h"

#include <array>

#include "core/text.h"

namespace vokar::store {

using core::Json;

Expected<std::vector<SqlValue>, StoreError> convert_params(const Json& params) {
  std::vector<SqlValue> out;
  out.reserve(params.size());
  if (auto converted = append_params(params, out); !converted) return unexpected(converted.error());
  return out;
}

// Expects an array without checking: an object would have its values taken and its names ignored.
Expected<void, StoreError> append_params(const Json& params, std::vector<SqlValue>& out) {
  for (const Json& p : params) {
    switch (p.type()) {
      case Json::value_t::null:
        out.emplace_back(nullptr);
        break;
      case Json::value_t::string:
        // get_ref gives the string inside `p` itself; a view of a temporary copy would dangle.
        out.emplace_back(std::string_view(p.get_ref<const std::string&>()));
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        // A number that yields no integer, such as 1.5, falls out of this block to the refusal
        // below.
        if (auto i = core::as_int64(p)) {
          out.emplace_back(*i);
          break;
        }
        return unexpected(StoreError::invalid(
            "number parameter " + core::write_json(p) +
            " is not an integer: money and quantities are passed as text"));
      default:
        return unexpected(
            StoreError::invalid("unsupported parameter type: " + core::write_json(p)));
    }
  }
  return {};
}

namespace {
// Shared by the statements that bring no parameters; being static, it outlives them.
const Json& empty_params() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}
}  // namespace

Expected<Statement> read_statement(const Json& value) {
  Statement s;
  // Set first, so that [sql] or an object without "params" also returns a usable pointer.
  s.params = &empty_params();
  if (value.is_object()) {
    // The usual shape first, without the record reader's bookkeeping.
    auto sql_it = value.find("sql");
    auto params_it = value.find("params");
    if (sql_it != value.end() && sql_it->is_string() &&
        (params_it == value.end() || params_it->is_array())) {
      s.sql = sql_it->get_ref<const std::string&>();
      if (params_it != value.end()) s.params = &*params_it;
      return s;
    }
    // Reached only when "sql" is missing or not text, or "params" is present but not an array.
    core::JsonFields f(value);
    const Json& sql = f.member("sql");
    if (!f.failed() && !sql.is_string()) (void)f.text("sql");  // records the type error
    const Json& params = f.array_or_empty("params");
    // Must come before get_ref, which throws on a value that is not a string.
    if (auto err = f.error()) return unexpected(*err);
    s.sql = sql.get_ref<const std::string&>();
    s.params = &params;
    return s;
  }
  if (value.is_array()) {
    // Checked before any indexing, since value[0] of an empty array is undefined.
    if (value.empty() || value.size() > 2)
      return unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected [sql] or [sql, params]");
    if (!value[0].is_string())
      return unexpected("invalid type: " + core::describe_type(value[0]) + ", expected a string");
    s.sql = value[0].get_ref<const std::string&>();
    if (value.size() == 2) {
      if (!value[1].is_array())
        return unexpected("invalid type: " + core::describe_type(value[1]) +
                          ", expected an array");
      s.params = &value[1];
    }
    return s;
  }
  return unexpected("invalid type: " + core::describe_type(value) +
                    ", expected a statement object or array");
}

Expected<std::vector<Statement>> read_statements(const Json& value) {
  if (!value.is_array())
    return unexpected("invalid type: " + core::describe_type(value) + ", expected an array");
  std::vector<Statement> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto s = read_statement(item);
    // One bad element drops the whole list, including the statements already read.
    if (!s) return unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

namespace {

// Bytes copied as they are: printable ASCII but the quote and backslash.
constexpr auto kPlainByte = [] {
  // Starts all false, so control bytes and everything from 0x80 up leave the fast loop.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t begin = out.size();
  // Room for the text and a few escapes at once: a query's answer is
  // written row after row into one string that runs to megabytes.
  out.reserve(begin + text.size() + text.size() / 8 + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run copied as it is
  std::size_t i = 0;
  const std::size_t size = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  auto flush = [&](std::size_t end) { out.append(text.data() + run, end - run); };
  while (i < size) {
    while (i < size && kPlainByte[bytes[i]]) ++i;  // the common run, kept tight
    if (i == size) break;
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      // Checked as UTF-8 on the way. Invalid text is rare (SQLite does not
      // check what it stores); the shared writer decides how it is repaired.
      std::size_t next = i;
      // A genuine U+FFFD takes three bytes and leaves `next` at i + 3; only an advance of one byte
      // means invalid text.
      if (core::next_code_point(text, next) == 0xFFFD && next == i + 1) {
        // Takes back the opening quote and all written since, because write_json supplies a
        // complete quoted string.
        out.resize(begin);
        out += core::write_json(core::Json(std::string(text)));
        return;
      }
      // Nothing is written yet: `run` stays put, so the character goes out with the next flush.
      i = next;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out.append(esc, sizeof esc);
      }
    }
    // Steps past the escaped byte. For a"b, "a" is flushed, the quote escaped, and `run` becomes
    // 2, leaving "b" for the last flush.
    run = ++i;
  }
  flush(text.size());
  out += '"';
}

}  // namespace vokar::store
