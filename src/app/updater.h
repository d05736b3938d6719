// The updater: finds a newer release of the host on the update servers
// fixed at build time and installs it after checking its minisign signature
// against the public key fixed at build time.
//
// Nothing at run time (environment, files, the page) can change the key or
// the servers. A build without either has no updater (AppServices::updater
// stays null) and its commands answer kNotSetUp.
//
// check(): the server address templates are tried in order (see
// update_manifest.h for the placeholders and the manifest). 204 means no
// update; 200 carries a manifest whose version, if newer than ours, is
// remembered for install(). Any other answer, a time-out, an oversized or
// invalid manifest falls through to the next server; when all fail, the
// last one's sentence is the answer.
//
// install(): downloads the remembered package (bounded, with progress),
// checks the signature — our key id, the package's signature, the trusted
// comment's signature, the trusted comment naming the manifest's version —
// and only then hands it to platform::install_update_package. A version
// that is not newer than the running one (or than one already installed in
// this run) is never installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/minisign.h"
#include "app/update_manifest.h"
#include "core/expected.h"
#include "platform/self_update.h"

namespace vokar::app {

inline constexpr const char* kUpdatesNotSetUp = "Updates are not set up for this build.";

// Limits of the updater's transfers.
inline constexpr std::chrono::seconds kManifestTimeout{10};
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::minutes kPackageTimeout{30};
inline constexpr std::chrono::seconds kStallLimit{30};
inline constexpr std::size_t kMaxPackageBytes = 256u << 20;
inline constexpr long kMaxRedirects = 5;

// What updater_check reports about a newer release.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

class Updater {
 public:
  // The updater of a build with `pubkey` (a .pub file's second line) and
  // `endpoints` (";"-separated address templates), or null when either is
  // empty, the key is not a minisign key, `version` is not a semantic
  // version, or this build cannot check signatures. `executable` is the
  // running program's path as resolved at start-up.
  static std::shared_ptr<Updater> create(std::string_view pubkey, std::string_view endpoints,
                                         std::string_view version, std::filesystem::path executable);

  // The newer release, or nullopt when there is none; the error is a sentence.
  Expected<std::optional<UpdateOffer>> check();

  // Bytes downloaded so far and the package's announced size (nullopt when
  // the server did not say).
  using Progress = std::function<void(uint64_t downloaded, std::optional<uint64_t> total)>;
  // Installs the release check() found; the error is a sentence.
  Expected<platform::AfterInstall> install(const Progress& progress);

 private:
  Updater(minisign::PublicKey key, std::vector<std::string> endpoints, std::string version, SemVer current,
          std::filesystem::path executable);

  // The version an offer must be newer than: the one installed in this run,
  // else the running one. Called with mutex_ held.
  const SemVer& baseline() const;

  const minisign::PublicKey key_;
  const std::vector<std::string> endpoints_;
  const std::string version_;
  const SemVer current_;
  const std::filesystem::path executable_;

  std::mutex mutex_;  // guards the members below; never held during a transfer
  std::optional<UpdateManifest> found_;
  std::optional<SemVer> installed_;
  bool installing_ = false;
};

}  // namespace vokar::app
