/*
 * Reads versions, server address templates and the update server's JSON answer, working on text
 * alone and keeping no state between calls. parse_semver() splits a version into checked parts,
 * and compare_semver() relies on those checks when it orders two versions. parse_manifest() puts
 * the offered version through the same parser before it picks out one platform's package.
 * split_endpoints() and fill_endpoint() turn the configured list into addresses to ask.
 */
#include "app/update_manifest.h"

#include <algorithm>

namespace vokar::app {
namespace {

// False for an empty text, which all_of alone would accept.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // Nineteen digits are the limit because even 9999999999999999999 is below 2^64, so the loop
  // cannot overflow. Longer numbers are refused, even the few that would fit. "0" passes, "01"
  // does not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// Gives at least one part and keeps empty ones: "1.2." yields "1", "2" and "". Callers count on
// this to notice stray separators. The parts are views into the caller's text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Continues behind the inserted text, so a value that contains `from` is not replaced again.
// `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // The build part is cut off first because it may contain a hyphen: in "1.0.0+a-b" the search
  // below would otherwise find a pre-release. It is checked but not kept.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first hyphen separates; later ones belong to the identifiers. "1.0.0-rc-1.2" gives
  // the pre-release parts "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
  }
  auto core_parts = split(text, '.');
  if (core_parts.size() != 3) return std::nullopt;
  SemVer v;
  auto major = number(core_parts[0]);
  auto minor = number(core_parts[1]);
  auto patch = number(core_parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // The flag tells "1.2.3-" from "1.2.3": the first has one empty identifier and is refused, the
  // second has no pre-release.
  if (has_pre) {
    for (auto part : split(pre, '.')) {
      if (!is_identifier(part)) return std::nullopt;
      if (is_digits(part) && !number(part)) return std::nullopt;  // leading zero or too long
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto three = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // A pre-release precedes its release.
  if (a.pre_release.empty() || b.pre_release.empty())
    return three(a.pre_release.empty() ? 1 : 0, b.pre_release.empty() ? 1 : 0);
  // Parts are compared pairwise until one differs, so rc.2 precedes rc.10 by number, where a text
  // comparison would reverse them.
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // number() has a value here for versions from parse_semver(), which refuses digit parts it
      // cannot read. A SemVer filled by hand must keep to that.
      if (int c = three(*number(x), *number(y))) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared parts are equal, so the longer list follows: "rc" precedes "rc.1".
  return three(a.pre_release.size(), b.pre_release.size());
}

std::string fill_endpoint(std::string_view url_template, std::string_view current_version,
                          std::string_view target, std::string_view arch, std::string_view bundle_type) {
  std::string url(url_template);
  replace_all(url, "{{current_version}}", current_version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{bundle_type}}", bundle_type);
  return url;
}

std::vector<std::string> split_endpoints(std::string_view list) {
  std::vector<std::string> out;
  for (auto part : split(list, ';')) {
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

Expected<UpdateManifest> parse_manifest(std::string_view body, std::string_view platform_key) {
  const std::string invalid = "The update server's answer is not a valid update description.";
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return unexpected(invalid);
  const core::Json& m = *parsed;
  // Null for an absent member and for one that is not a text. The pointer leads into `parsed`, so
  // it is valid only within this function.
  auto text = [&](const core::Json& obj, const char* key) -> const std::string* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : it->get_ptr<const std::string*>();
  };
  // Absent and null both leave `out` empty and succeed; only a value of another type fails.
  auto optional_text = [&](const char* key, std::optional<std::string>& out) {
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  UpdateManifest out;
  const std::string* version = text(m, "version");
  if (!version || !parse_semver(*version)) return unexpected(invalid);
  out.version = *version;
  if (!optional_text("notes", out.notes) || !optional_text("pub_date", out.pub_date)) return unexpected(invalid);

  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return unexpected(invalid);
  auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end())
    return unexpected(std::string("The update server offers no package for this computer."));
  if (!entry->is_object()) return unexpected(invalid);
  const std::string* url = text(*entry, "url");
  const std::string* signature = text(*entry, "signature");
  if (!url || url->empty() || !signature) return unexpected(invalid);
  out.url = *url;
  out.signature = *signature;
  return out;
}

bool trusted_comment_names(std::string_view trusted_comment, std::string_view version) {
  // Two blanks in a row produce an empty word below, which would match an empty version.
  if (version.empty()) return false;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    auto end = trusted_comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = trusted_comment.size();
    // Whole words only: "app 1.4.0" names 1.4.0, but "app 1.4.01" and "v1.4.0" do not.
    if (trusted_comment.substr(at, end - at) == version) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace vokar::app
