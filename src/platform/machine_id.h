// Where the machine identity comes from on each platform.
//
// Windows keeps it in the registry (HKLM\SOFTWARE\Microsoft\Cryptography,
// value MachineGuid, 64-bit view); the host reads it through the registry
// tool "reg", run without a console window. Linux keeps it in
// /etc/machine-id (older systems: /var/lib/dbus/machine-id).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vokar::platform {

struct ToolOutput {
  uint32_t exit_code = 0;
  std::string standard_output;
};

// Windows: runs the system's "reg" with `arguments` in this order, without a
// console window, and captures its standard output. nullopt when it cannot
// be started; one that runs longer than `timeout` is ended and gives nullopt.
std::optional<ToolOutput> run_registry_tool(std::span<const std::string> arguments,
                                            std::chrono::milliseconds timeout);

// Linux: the files that may hold the machine id, in the order they are tried.
inline constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// Linux: the trimmed text of the first of `files` that holds any, or nullopt.
std::optional<std::string> read_machine_id_file(std::span<const std::filesystem::path> files);

}  // namespace vokar::platform
