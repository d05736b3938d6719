// replace_file_durably inside a folder given by its descriptor (POSIX):
// the temporary and the file are named relative to it, so nothing on the
// way is looked up by path again. `shown` is the folder's path, for the
// error texts. replace_file_durably itself opens the folder and calls this.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "platform/durable_file.h"

namespace vokar::platform {

Status replace_file_durably_at(int folder, const std::filesystem::path& shown,
                               const std::filesystem::path& name, std::string_view content,
                               FileMode mode = FileMode::kData);
Status replace_file_durably_at(int folder, const std::filesystem::path& shown,
                               const std::filesystem::path& name, std::span<const std::string_view> parts,
                               FileMode mode = FileMode::kData);

}  // namespace vokar::platform
