// Sockets are kernel handles on Windows and count against no per-process
// open-file limit (the C run time's stream limit does not concern them).
#include "platform/file_limit.h"

namespace vokar::platform {

void raise_open_file_limit() {}

std::optional<std::size_t> open_file_limit() { return std::nullopt; }

}  // namespace vokar::platform
