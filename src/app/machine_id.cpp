/*
 * Finds the operating system's machine id and answers it as a JSON text, or null when there is
 * none. On Windows read_machine_id runs the registry tool and passes its exit code and output to
 * parse_reg_query_output; elsewhere it reads a list of files. The parser works on its arguments
 * alone and is built on every platform.
 */
#include "app/machine_id.h"

#include <chrono>
#include <vector>

#include "core/text.h"
#include "platform/machine_id.h"

namespace vokar::app {

std::optional<std::string> parse_reg_query_output(uint32_t exit_code, std::string_view output) {
  if (exit_code != 0) return std::nullopt;
  // The output need not be UTF-8, so it is made valid before the walk by code points. The views
  // below point into this copy.
  const std::string text = core::to_valid_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("MachineGuid") == std::string_view::npos) continue;

    // Columns: name, type, value. The value is the last word; a line
    // without a value column (an empty value) names nothing, rather than
    // handing out the type "REG_SZ" as the id.
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    // next_code_point moves `pos` on, so `start` keeps where the character began and a word ends
    // just before its space. "  MachineGuid  REG_SZ  ab-12" gives three words, the last being
    // "ab-12".
    while (pos < line.size()) {
      const std::size_t start = pos;
      const bool space = core::is_white_space(core::next_code_point(line, pos));
      if (space && word_start != std::string_view::npos) {
        words.push_back(line.substr(word_start, start - word_start));
        word_start = std::string_view::npos;
      } else if (!space && word_start == std::string_view::npos) {
        word_start = start;
      }
    }
    if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));
    // The first line with the name decides; later lines are not tried.
    if (words.size() < 3) return std::nullopt;
    return std::string(core::trim(words.back()));
  }
  return std::nullopt;
}

std::optional<std::string> read_machine_id() {
#ifdef _WIN32
  const std::vector<std::string> arguments(std::begin(kRegQueryArguments), std::end(kRegQueryArguments));
  auto output = platform::run_registry_tool(arguments, std::chrono::seconds(10));
  if (!output) return std::nullopt;
  return parse_reg_query_output(output->exit_code, output->standard_output);
#else
  const std::vector<std::filesystem::path> files(std::begin(platform::kMachineIdFiles),
                                                 std::end(platform::kMachineIdFiles));
  return platform::read_machine_id_file(files);
#endif
}

// Arguments are ignored here rather than refused.
bridge::Reply machine_id(bridge::CommandContext&, bridge::Args&) {
  auto id = read_machine_id();
  return id ? bridge::ok_json(core::Json(*id)) : bridge::ok_null();
}

}  // namespace vokar::app
