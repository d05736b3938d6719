// machine_id: a value naming this installation of the operating system that
// survives restarts and reinstalls of the program. Windows: the registry's
// MachineGuid, unchanged; Linux: the machine-id file. Read again on every
// call (no caching); null when it cannot be read. The command has no failure
// of its own: a worker that ends without a result also answers null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"

namespace vokar::app {

bridge::Reply machine_id(bridge::CommandContext& ctx, bridge::Args& args);

inline constexpr bridge::FaultAnswer kMachineIdStopped{true, "null"};

// The arguments of "reg", in this order.
inline constexpr const char* kRegQueryArguments[] = {
    "query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid", "/reg:64"};

// The machine id from the registry tool's exit code and standard output:
// the last word of the first line that mentions "MachineGuid", or nullopt
// (non-zero exit code, no such line, no value column).
std::optional<std::string> parse_reg_query_output(uint32_t exit_code, std::string_view output);

// Reads the machine id of this platform; blocks (Windows runs a process).
std::optional<std::string> read_machine_id();

}  // namespace vokar::app
