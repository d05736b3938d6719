// Reading a whole small file (state files, settings stores, entries).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vokar::platform {

// The file's bytes, or nullopt when it cannot be opened or read.
inline std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[8192];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace vokar::platform
