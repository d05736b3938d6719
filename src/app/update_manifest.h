// The plain logic of the updater: versions, the update server addresses and
// the update description (manifest) an update server answers with.
//
// Manifest (JSON, at most kMaxManifestBytes):
//   {"version": "1.4.0", "notes": "...", "pub_date": "2025-03-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "<.minisig text>"},
//                  "windows-x86_64": {...}}}
// `notes` and `pub_date` are optional texts; unknown members are ignored and
// a member given twice is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace vokar::app {

inline constexpr std::size_t kMaxManifestBytes = 1u << 20;

// A semantic version (semver.org 2.0): MAJOR.MINOR.PATCH with an optional
// pre-release ("-rc.1") and build ("+abc", ignored in comparisons).
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;
};

std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0 or >0 as `a` precedes, equals or follows `b` in semver precedence.
int compare_semver(const SemVer& a, const SemVer& b);

// An update server address template with "{{current_version}}",
// "{{target}}", "{{arch}}" and "{{bundle_type}}" filled in.
std::string fill_endpoint(std::string_view url_template, std::string_view current_version,
                          std::string_view target, std::string_view arch, std::string_view bundle_type);

// The ";"-separated address templates of the build, blanks around each and
// empty ones dropped.
std::vector<std::string> split_endpoints(std::string_view list);

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's package
  std::string signature;  // the package's .minisig text
};

// The manifest's entry for `platform_key` ("linux-x86_64"). The error is a
// sentence for the shop assistant.
Expected<UpdateManifest> parse_manifest(std::string_view body, std::string_view platform_key);

// Whether a signature's trusted comment names `version`: one of its words
// (separated by spaces or tabs) is exactly the version.
bool trusted_comment_names(std::string_view trusted_comment, std::string_view version);

}  // namespace vokar::app
