// What the local store commands need from the host's start-up state
// (bridge/services.h): the record database.
#pragma once

#include <memory>

namespace vokar::store {

class RecordStore;

struct StoreServices {
  // Created at start-up; its connection may still be closed. Null only in a
  // host started without a data directory.
  std::shared_ptr<RecordStore> record_store;
};

}  // namespace vokar::store
