// The local store commands of the web interface. All three are asynchronous:
// their database work runs directly in the task while it holds the store
// lock. Failures are StoreError objects.
//
//   local_store_query  {sql, params}   -> array of row objects
//   local_store_batch  {statements}    -> null (all or nothing)
//   local_store_info   {}              -> {path, sizeBytes, sqliteVersion, journalMode, synchronous}
#pragma once

#include "bridge/command.h"

namespace vokar::store {

bridge::Reply local_store_query(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply local_store_batch(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply local_store_info(bridge::CommandContext& ctx, bridge::Args& args);

// The answer of a store command whose task ends without a result.
inline constexpr bridge::FaultAnswer kStoreCommandStopped{
    false, R"({"code":"invalid","message":"The store command stopped unexpectedly."})"};

}  // namespace vokar::store
