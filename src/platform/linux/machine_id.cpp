#include "platform/machine_id.h"

#include <fstream>

#include "core/text.h"

namespace vokar::platform {
namespace {

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<ToolOutput> run_registry_tool(std::span<const std::string>, std::chrono::milliseconds) {
  return std::nullopt;  // no registry here
}

std::optional<std::string> read_machine_id_file(std::span<const std::filesystem::path> files) {
  for (const auto& path : files) {
    auto text = read_whole_file(path);
    if (!text) continue;
    // An empty file (a system image before its first boot) names nothing.
    std::string_view id = core::trim(*text);
    if (!id.empty()) return core::to_valid_utf8(id);
  }
  return std::nullopt;
}

}  // namespace vokar::platform
