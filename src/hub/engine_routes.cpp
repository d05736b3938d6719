/*
 * Checks a bump request's form before the engine sees it, answering bad input with an error
 * object.
 */
#include "hub/engine_routes.h"

namespace vokar::hub {

core::Json EngineRoutes::bump(const core::Json& request, std::string_view actor) {
  auto parsed = read_bump_request(request);
  if (!parsed) return core::Json{{"error", "bad bump"}, {"ok", false}};
  return engine_->bump(*parsed, actor);
}

}  // namespace vokar::hub
