// Reading one file out of a gzip-compressed tar archive held in memory, as
// the Linux update package is built (`tar czf`). Plain logic over bytes:
// the archive is untrusted until its caller has checked its signature, and
// is bounded either way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace vokar::platform {

// The gzip stream's content, refused when it would exceed `max_bytes` or is
// not one complete gzip member.
Expected<std::string> gunzip(std::string_view compressed, std::size_t max_bytes);

// The content of the regular file called `name` ("vokarstand"; "./name" is
// the same) in a ustar/GNU/pax tar archive. Fails when the archive is
// damaged (a header checksum, a size beyond the end) or holds no such file.
Expected<std::string> tar_file(std::string_view archive, std::string_view name);

}  // namespace vokar::platform
