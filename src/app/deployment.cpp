/*
 * Hands out one compile-time constant filled from the generated header's macros, valid for the
 * whole run.
 */
#include "app/deployment.h"

#include "deployment_settings.h"

namespace vokar::app {

const Deployment& deployment() {
  static constexpr Deployment kDeployment{VOKAR_DEPLOY_VERSION, VOKAR_DEPLOY_UPDATER_PUBKEY,
                                          VOKAR_DEPLOY_UPDATER_ENDPOINTS};
  return kDeployment;
}

}  // namespace vokar::app
