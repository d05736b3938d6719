/*
 * Looks for a newer release on the configured servers and, as a separate step, downloads, verifies
 * and installs it. check() stores the manifest it accepts in found_; install() works from a copy
 * of it and records the result in installed_, which raises the version later offers must beat.
 * Both transfers run outside mutex_, which guards only the short reads and writes of found_,
 * installed_ and installing_, so a check can run while a package downloads. A failure comes back
 * as a sentence meant for the user, not as an exception.
 */
#include "app/updater.h"

#include <algorithm>

#include "core/text.h"
#include "platform/http_client.h"
#include "platform/signature.h"

namespace vokar::app {
namespace {

std::string platform_key() {
  return std::string(platform::kUpdateTarget) + "-" + std::string(platform::kUpdateArch);
}

// One server's answer: an update, none, or why it could not be used.
Expected<std::optional<UpdateManifest>> ask(const std::string& url) {
  platform::Download request;
  request.url = url;
  request.timeout = kManifestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.max_bytes = kMaxManifestBytes;
  auto answer = platform::http_download(request);
  if (!answer) {
    if (answer.error().too_large)
      return unexpected(std::string("The update server's answer is too large to be an update description."));
    return unexpected(std::string("The update server could not be reached. Check the internet connection and try again."));
  }
  // An empty optional inside a successful result means "no update", which ends the search in
  // check(), while an error sends it on to the next server. 204 has to be tested before the
  // general status test, which would report it as a server error.
  if (answer->status == 204) return std::optional<UpdateManifest>();
  if (answer->status != 200)
    return unexpected("The update server answered with an error (HTTP " + std::to_string(answer->status) +
                      "). Try again later.");
  auto manifest = parse_manifest(answer->body, platform_key());
  if (!manifest) return unexpected(manifest.error());
  return std::optional<UpdateManifest>(std::move(*manifest));
}

// Emits progress at most about a hundred times over a download, and always
// for its last byte.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(const Updater::Progress& report) : report_(report) {}
  void update(uint64_t downloaded, uint64_t total) {
    total_ = total;
    // A report is due after 1% of the total or 64 KiB, whichever is larger. A 10 MiB package gives
    // steps of 104857 bytes, about a hundred reports; a 1 MiB package gives 64 KiB steps, so about
    // 16. An unknown total arrives as 0 and also uses 64 KiB.
    uint64_t step = std::max<uint64_t>(total / 100, 64u << 10);
    // The second condition lets the last byte through even when it lies less than a step past the
    // previous report, but not twice for the same count.
    if (downloaded < last_ + step && !(total > 0 && downloaded == total && downloaded != last_)) return;
    send(downloaded);
  }
  void finish(uint64_t downloaded) {
    // Covers a download whose final count was not reported, such as one with no known total. The
    // sent_ test matters for an empty body, where 0 equals the initial last_ and nothing would be
    // reported otherwise.
    if (downloaded != last_ || !sent_) send(downloaded);
  }

 private:
  void send(uint64_t downloaded) {
    last_ = downloaded;
    sent_ = true;
    // An empty callback is allowed, and calling an empty std::function would throw. A total of 0
    // is passed on as unknown.
    if (report_) report_(downloaded, total_ > 0 ? std::optional<uint64_t>(total_) : std::nullopt);
  }
  // Held by reference, so the callback must outlive the throttle; in install() it is the caller's
  // argument.
  const Updater::Progress& report_;
  uint64_t last_ = 0;
  uint64_t total_ = 0;
  bool sent_ = false;
};

}  // namespace

std::shared_ptr<Updater> Updater::create(std::string_view pubkey, std::string_view endpoints,
                                         std::string_view version, std::filesystem::path executable) {
  auto list = split_endpoints(endpoints);
  // The trimmed text serves only for the emptiness test; the key is parsed from the text as given.
  if (core::trim(pubkey).empty() || list.empty()) return nullptr;
  auto key = minisign::parse_public_key(pubkey);
  auto current = parse_semver(version);
  if (!key || !current || !platform::signature::signature_checks_available()) return nullptr;
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Updater>(
      new Updater(*key, std::move(list), std::string(version), *current, std::move(executable)));
}

Updater::Updater(minisign::PublicKey key, std::vector<std::string> endpoints, std::string version,
                 SemVer current, std::filesystem::path executable)
    : key_(key),
      endpoints_(std::move(endpoints)),
      version_(std::move(version)),
      current_(std::move(current)),
      executable_(std::move(executable)) {}

// Returns a reference into the object, and installed_ can change, so the result must not be used
// after mutex_ is released.
const SemVer& Updater::baseline() const { return installed_ ? *installed_ : current_; }

Expected<std::optional<UpdateOffer>> Updater::check() {
  std::string failure = "No update server is set up.";
  // The first usable answer ends the loop, even when it says there is no update, so the order of
  // the servers matters. When all of them fail, found_ is left as it was and an earlier find can
  // still be installed.
  for (const std::string& endpoint : endpoints_) {
    std::string url = fill_endpoint(endpoint, version_, platform::kUpdateTarget, platform::kUpdateArch,
                                    platform::kUpdateBundleType);
    auto answer = ask(url);
    if (!answer) {
      failure = answer.error();
      continue;  // the next server may answer
    }
    // Taken only once the transfer is over, and held until the result is stored and the offer
    // built from it.
    std::lock_guard lock(mutex_);
    const std::optional<UpdateManifest>& manifest = *answer;
    // An equal version counts as no update: with 1.4.0 running, an offered 1.4.0 compares as 0.
    // After 1.5.0 was installed in this run, 1.5.0 is no longer offered either, although 1.4.0 is
    // still running. Clearing found_ keeps install() from using an older find.
    if (!manifest || compare_semver(*parse_semver(manifest->version), baseline()) <= 0) {
      found_.reset();
      return std::optional<UpdateOffer>();
    }
    found_ = manifest;
    return std::optional<UpdateOffer>(UpdateOffer{manifest->version, manifest->notes, manifest->pub_date});
  }
  return unexpected(failure);
}

Expected<platform::AfterInstall> Updater::install(const Progress& progress) {
  UpdateManifest update;
  {
    std::lock_guard lock(mutex_);
    if (installing_) return unexpected(std::string("An update is already being installed."));
    if (!found_) return unexpected(std::string("No update has been found to install. Check for updates first."));
    if (compare_semver(*parse_semver(found_->version), baseline()) <= 0)
      return unexpected("Version " + found_->version + " is not newer than this one; it was not installed.");
    // The copy lets the download go on without the lock while check() may replace found_. The flag
    // is set under the same lock that tested it, so two simultaneous calls cannot both get past
    // the test.
    update = *found_;
    installing_ = true;
  }
  // Clears installing_ on every way out from here, exceptions included; otherwise one failed
  // attempt would block all later ones. It takes mutex_ itself, so it must be destroyed while this
  // thread does not hold the lock.
  struct Done {
    Updater* self;
    ~Done() {
      std::lock_guard lock(self->mutex_);
      self->installing_ = false;
    }
  } done{this};

  const std::string not_installed = " The update was not installed.";
  // The signature comes with the manifest, so an unreadable one or a foreign key id is refused
  // before any of the package is downloaded.
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return unexpected("The update's signature is missing or damaged." + not_installed);
  if (signature->key_id != key_.key_id)
    return unexpected("The update is signed with a key this point of sale does not trust." + not_installed);

  platform::Download request;
  request.url = update.url;
  request.timeout = kPackageTimeout;
  request.connect_timeout = kConnectTimeout;
  request.stall_limit = kStallLimit;
  request.max_bytes = kMaxPackageBytes;
  request.max_redirects = kMaxRedirects;
  ProgressThrottle throttle(progress);
  request.on_progress = [&](uint64_t downloaded, uint64_t total) { throttle.update(downloaded, total); };
  auto package = platform::http_download(request);
  if (!package) {
    if (package.error().too_large)
      return unexpected("The update package is larger than the point of sale accepts." + not_installed);
    return unexpected("The update could not be downloaded. Check the internet connection and try again.");
  }
  if (package->status != 200)
    return unexpected("The update could not be downloaded (HTTP " + std::to_string(package->status) +
                      "). Try again later.");
  throttle.finish(package->body.size());

  // Nothing of the package is unpacked or run before these checks pass.
  const auto& body = package->body;
  // The body is viewed as bytes without a copy, and the same body goes to the installer below, so
  // what was verified is what gets installed.
  auto verdict = minisign::verify(
      key_, *signature, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  if (verdict == minisign::Verdict::kOtherKey)
    return unexpected("The update is signed with a key this point of sale does not trust." + not_installed);
  if (verdict != minisign::Verdict::kValid)
    return unexpected("The update package does not match its signature." + not_installed);
  // A valid signature alone does not tie the package to the offered version. If the manifest says
  // 1.6.0 but the address delivers a correctly signed 1.4.0, the verdict is valid and only this
  // comparison refuses it.
  if (!trusted_comment_names(signature->trusted_comment, update.version))
    return unexpected("The update's signature is for another version than " + update.version + "." +
                      not_installed);

  // On failure found_ and installed_ stay unchanged, so the same release can be tried again
  // without another check.
  auto installed = platform::install_update_package(executable_, body, update.version);
  if (!installed) return unexpected(installed.error());
  // Declared after `done`, so it is destroyed first and the lock is free when ~Done() takes it.
  // The reverse order would lock a non-recursive mutex twice on one thread.
  std::lock_guard lock(mutex_);
  installed_ = parse_semver(update.version);
  found_.reset();
  return *installed;
}

}  // namespace vokar::app
