#include "app/machine_id.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/machine_id.h"
#include "support/subprocess.h"

namespace vokar::app {
namespace {

using vokar::testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kGuid = "4f8c2f3e-1a2b-4c5d-8e9f-0123456789ab";

TEST(MachineId, RegQueryOutputIsParsedToTheValueColumn) {
  struct Case {
    const char* name;
    uint32_t exit_code;
    std::string output;
    std::optional<std::string> expected;
  };
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography";
  const Case cases[] = {
      {"windows output, CRLF", 0,
       "\r\n" + key + "\r\n    MachineGuid    REG_SZ    " + kGuid + "\r\n\r\n", kGuid},
      {"upper-case GUID kept as stored", 0,
       "\r\n" + key + "\r\n    MachineGuid    REG_SZ    4F8C2F3E-1A2B-4C5D-8E9F-0123456789AB\r\n\r\n",
       "4F8C2F3E-1A2B-4C5D-8E9F-0123456789AB"},
      {"LF only, tabs, last line without break", 0, key + "\n\tMachineGuid\tREG_SZ\t" + kGuid, kGuid},
      {"first of two lines", 0,
       "    MachineGuid    REG_SZ    first\r\n    MachineGuid    REG_SZ    second\r\n", "first"},
      {"invalid UTF-8 elsewhere", 0, "\xff\xfe\r\n    MachineGuid    REG_SZ    " + std::string(kGuid) + "\r\n",
       kGuid},
      {"value missing: exit code 1", 1, "", std::nullopt},
      {"exit code 1 despite a value line", 1,
       "    MachineGuid    REG_SZ    " + std::string(kGuid) + "\r\n", std::nullopt},
      {"no MachineGuid line", 0, "\r\n" + key + "\r\n    Other    REG_SZ    x\r\n", std::nullopt},
      {"empty value", 0, "\r\n" + key + "\r\n    MachineGuid    REG_SZ    \r\n\r\n", std::nullopt},
      {"empty output", 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_reg_query_output(c.exit_code, c.output), c.expected);
  }
}

// This system's machine id, read without the code under test.
std::optional<std::string> system_machine_id() {
#ifdef _WIN32
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::string ascii;
  for (const wchar_t* c = value; *c; ++c) ascii += static_cast<char>(*c);
  return ascii;
#else
  const std::vector<fs::path> files(std::begin(platform::kMachineIdFiles), std::end(platform::kMachineIdFiles));
  return platform::read_machine_id_file(files);
#endif
}

#ifndef _WIN32
TEST(MachineId, LinuxFilesAreTriedInOrderAndTrimmed) {
  TempDir dir;
  const fs::path first = fs::path(dir.path()) / "machine-id";
  const fs::path second = fs::path(dir.path()) / "dbus-machine-id";
  const std::vector<fs::path> files{first, second};

  EXPECT_EQ(platform::read_machine_id_file(files), std::nullopt);  // neither exists
  std::ofstream(second) << "b1946ac92492d2347c6235b4d2611184\n";
  EXPECT_EQ(platform::read_machine_id_file(files), "b1946ac92492d2347c6235b4d2611184");
  std::ofstream(first) << " \n";  // present but empty: not an id
  EXPECT_EQ(platform::read_machine_id_file(files), "b1946ac92492d2347c6235b4d2611184");
  std::ofstream(first) << "\t5d41402abc4b2a76b9719d911017c592 \n";
  EXPECT_EQ(platform::read_machine_id_file(files), "5d41402abc4b2a76b9719d911017c592");
}

#endif

// The real executable answers with this machine's id, the same on every call.
TEST(MachineId, TheCommandAnswersWithTheMachineIdOrNull) {
  TempDir dir;
  // A host of another build answers with its own system's id (run-headless-e2e).
  const char* other = std::getenv("VOKAR_TEST_HOST_MACHINE_ID");
  const auto expected = other && *other ? std::optional<std::string>(other) : system_machine_id();
  vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                  {{"VOKARSTAND_DATA_DIR", dir.path()}});
  host.write("{\"id\":1,\"cmd\":\"machine_id\"}\n{\"id\":2,\"cmd\":\"machine_id\",\"args\":{}}\n");
  host.close_stdin();
  core::Json answer = expected ? core::Json(*expected) : core::Json(nullptr);
  std::set<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    auto line = host.read_line();
    ASSERT_TRUE(line);
    lines.insert(*line);
  }
  EXPECT_EQ(lines, (std::set<std::string>{core::write_json(core::Json{{"id", 1}, {"ok", answer}}),
                                          core::write_json(core::Json{{"id", 2}, {"ok", answer}})}));
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace vokar::app
