// The ticket engine as the ticket routes of a running hub: "/v1/feed",
// "/v1/board" and "/v1/bump" served by one TicketEngine, which the hub
// commands share.
#pragma once

#include <memory>
#include <string_view>

#include "hub/hub_service.h"
#include "hub/ticket_engine.h"

namespace vokar::hub {

class EngineRoutes final : public TicketRoutes {
 public:
  explicit EngineRoutes(std::shared_ptr<TicketEngine> engine) : engine_(std::move(engine)) {}

  RenderedReply feed(const FeedQuery& query) override { return engine_->feed(query); }
  core::Json board(const FeedQuery& query) override { return engine_->board(query); }
  // A plaintext that is no BumpRequest leaves the tickets untouched.
  core::Json bump(const core::Json& request, std::string_view actor) override;
  void stop() override { engine_->stop(); }

 private:
  std::shared_ptr<TicketEngine> engine_;
};

}  // namespace vokar::hub
