#include "store/values.h"

#include "core/text.h"

namespace vokar::store {

using core::Json;

Expected<std::vector<SqlValue>, StoreError> convert_params(const Json& params) {
  std::vector<SqlValue> out;
  out.reserve(params.size());
  for (const Json& p : params) {
    switch (p.type()) {
      case Json::value_t::null:
        out.emplace_back(nullptr);
        break;
      case Json::value_t::string:
        out.emplace_back(p.get<std::string>());
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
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
  return out;
}

Expected<Statement> read_statement(const Json& value) {
  Statement s;
  if (value.is_object()) {
    core::JsonFields f(value);
    s.sql = f.text("sql");
    const Json& params = f.array_or_empty("params");
    if (auto err = f.error()) return unexpected(*err);
    s.params = params;
    return s;
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > 2)
      return unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected [sql] or [sql, params]");
    if (!value[0].is_string())
      return unexpected("invalid type: " + core::describe_type(value[0]) + ", expected a string");
    s.sql = value[0].get<std::string>();
    if (value.size() == 2) {
      if (!value[1].is_array())
        return unexpected("invalid type: " + core::describe_type(value[1]) +
                          ", expected an array");
      s.params = value[1];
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
    if (!s) return unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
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
  }
  out.append(text.data() + run, text.size() - run);
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (is_ascii(text) || core::is_valid_utf8(text))
    append_escaped(out, text);
  else
    append_escaped(out, core::to_valid_utf8(text));
  out += '"';
}

}  // namespace vokar::store
