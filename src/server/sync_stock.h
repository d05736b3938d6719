// The stock writes a till pushes: a delivery of a purchase order received
// at the till and a count sheet entered there, booked as the same
// movements as the back office's own receiving and counts, each once by
// the id the till gave it (sync_stock.cpp).
#pragma once

#include <string>

#include "core/json.h"
#include "server/office.h"

namespace vokar::server {

struct TillStockBooking {
  // The till's id of the write.
  std::string client_uuid;
  // The receipt's or the count's id.
  std::string server_id;
};

// `doc`: {"clientUuid", "purchaseOrderId", "receivedAt", "lines": [{"productId", "quantity", "cost"?}], "note"?, "by"?}.
TillStockBooking push_delivery(Ctx& ctx, const core::Json& doc);
// `doc`: {"clientUuid", "countedAt", "lines": [{"productId", "counted"}], "note"?, "by"?}.
TillStockBooking push_count(Ctx& ctx, const core::Json& doc);

}  // namespace vokar::server
