// The process's limit on open files. On Linux every socket counts against
// it, so a server that accepts connections must stay well below it or the
// rest of the process (its database, its state files, its printers) runs
// out of files; on Windows sockets are not counted against such a limit.
#pragma once

#include <cstddef>
#include <optional>

namespace vokar::platform {

// Raises the soft limit to the hard one. Called once at start-up; a failure
// leaves the limit as it was. Does nothing on Windows.
void raise_open_file_limit();

// The soft limit in force, or nullopt where sockets do not count (Windows)
// or the limit cannot be read.
std::optional<std::size_t> open_file_limit();

}  // namespace vokar::platform
