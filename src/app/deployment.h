// Deployment settings fixed when an executable is built: the version it
// reports and the updater's public key and update servers. They come from
// the CMake cache (VOKAR_UPDATER_PUBKEY, VOKAR_UPDATER_ENDPOINTS; the
// version is the project's) through a generated header, deployment_settings.h,
// that each executable compiles into its own copy of deployment.cpp — the
// update test hosts use their own. Nothing at run time changes them.
#pragma once

#include <string_view>

namespace vokar::app {

struct Deployment {
  std::string_view version;
  std::string_view updater_pubkey;     // a minisign .pub file's second line, or ""
  std::string_view updater_endpoints;  // ";"-separated address templates, or ""
};

const Deployment& deployment();

}  // namespace vokar::app
