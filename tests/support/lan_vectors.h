// The LAN protocol's independent vectors (tests/data/lan-protocol.json):
// branch hashes, derived keys, sealed messages and a floor pass.
#pragma once

#include <string>

#include "core/json.h"
#include "platform/file_text.h"

namespace vokar::testing {

inline core::Json lan_vectors() {
  auto text = platform::read_file_text(std::string(VOKAR_SOURCE_DIR) + "/tests/data/lan-protocol.json");
  return core::parse_json(text.value_or("")).value();
}

}  // namespace vokar::testing
