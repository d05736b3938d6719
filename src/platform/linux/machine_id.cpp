#include "platform/machine_id.h"

#include "core/text.h"
#include "platform/file_text.h"

namespace vokar::platform {
std::optional<ToolOutput> run_registry_tool(std::span<const std::string>, std::chrono::milliseconds) {
  return std::nullopt;  // no registry here
}

std::optional<std::string> read_machine_id_file(std::span<const std::filesystem::path> files) {
  for (const auto& path : files) {
    auto text = read_file_text(path);
    if (!text) continue;
    // An empty file (a system image before its first boot) names nothing.
    std::string_view id = core::trim(*text);
    if (!id.empty()) return core::to_valid_utf8(id);
  }
  return std::nullopt;
}

}  // namespace vokar::platform
