// The log: line format, levels, the rotating file.
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vokar::core {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// text, so a missing log shows up as a wrong line count.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the text adds no empty entry, so the size equals the number of log lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Restores the threshold and closes the file whatever a test did.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is only named here, not created, so log_to_file has to make it.
    dir_ = fs::path(base_.path()) / "logs";
  }
  void TearDown() override {
    // The log file and the threshold belong to the process, not to the fixture, so they would
    // carry over into the next test. The file is closed while base_ still exists.
    stop_log_file();
    set_log_level(LogLevel::kInfo);
  }
  vokar::testing::TempDir base_;
  fs::path dir_;
};

TEST(LogLine, CarriesUtcTimeLevelThreadAndEscapedMessage) {
  // 2025-03-01T09:15:02.117Z
  EXPECT_EQ(format_log_line(1740820502117, LogLevel::kWarning, "lan-hub", "port 47321 in use"),
            "2025-03-01T09:15:02.117Z warning [lan-hub] port 47321 in use");
  // An empty message still leaves the blank after the bracket.
  EXPECT_EQ(format_log_line(0, LogLevel::kDebug, "main", ""),
            "1970-01-01T00:00:00.000Z debug [main] ");
  // Text from outside cannot begin a line of its own.
  EXPECT_EQ(format_log_line(0, LogLevel::kInfo, "main", "a\nb\r\tc\x01\x7f d\\n é"),
            "1970-01-01T00:00:00.000Z info [main] a\\nb\\r\\tc\\x01\\x7f d\\n é");
  // Cut at the limit, never inside a character.
  std::string long_text(kLogMessageLimit - 1, 'a');
  // One byte is left below the limit and é needs two, so the cut falls before it and the message
  // ends one byte short, on the last 'a'.
  long_text += "éé";
  std::string line = format_log_line(0, LogLevel::kInfo, "main", long_text);
  EXPECT_EQ(line.size(),
            std::string("1970-01-01T00:00:00.000Z info [main] ").size() + kLogMessageLimit - 1);
  EXPECT_EQ(line.back(), 'a');
}

TEST_F(LogTest, LevelsFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    LogLevel level;
  };
  // Names match exactly and in lower case; an unset, empty or unknown value falls back to info.
  const Case cases[] = {{nullptr, LogLevel::kInfo},  {"", LogLevel::kInfo},
                        {"debug", LogLevel::kDebug}, {"warning", LogLevel::kWarning},
                        {"error", LogLevel::kError}, {"info", LogLevel::kInfo},
                        {"DEBUG", LogLevel::kInfo},  {"verbose", LogLevel::kInfo}};
  vokar::testing::ScopedEnv variable(kLogVariable, std::nullopt);
  for (const Case& c : cases) {
    // Starts from error so that an expected info must have been set by the call below and cannot
    // be left over from the case before.
    set_log_level(LogLevel::kError);
    variable.set(c.value ? std::optional<std::string>(c.value) : std::nullopt);
    configure_log_from_environment();
    EXPECT_EQ(log_level(), c.level) << (c.value ? c.value : "(unset)");
  }
  variable.set(std::nullopt);

  // The threshold admits its own level and the more severe ones.
  set_log_level(LogLevel::kWarning);
  EXPECT_TRUE(log_enabled(LogLevel::kError));
  EXPECT_TRUE(log_enabled(LogLevel::kWarning));
  EXPECT_FALSE(log_enabled(LogLevel::kInfo));
  EXPECT_FALSE(log_enabled(LogLevel::kDebug));
}

TEST_F(LogTest, WritesOnlyAdmittedLevelsToTheFile) {
  ASSERT_TRUE(log_to_file(dir_));
  set_log_level(LogLevel::kInfo);
  log_error("store %s", "gone");
  log_warning("printer %d", 7);
  log_info("hub started on %s port %u", "0.0.0.0", 47321u);
  log_debug("not written");
  // The level is looked at for each call, so lowering it while the file is open lets the next
  // debug line through.
  set_log_level(LogLevel::kDebug);
  log_debug("refused %u", 404u);
  stop_log_file();
  // Must not reach the file: it would make a fifth line below.
  log_error("after the file was closed");

  auto lines = lines_of(read_text(dir_ / kLogFileName));
  ASSERT_EQ(lines.size(), 4u);
  // Compares line ends because the time in front varies. The test's own thread has no name, hence
  // [unnamed].
  EXPECT_TRUE(lines[0].ends_with(" error [unnamed] store gone")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" warning [unnamed] printer 7")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" info [unnamed] hub started on 0.0.0.0 port 47321")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" debug [unnamed] refused 404")) << lines[3];
}

TEST_F(LogTest, RotatesTheFileKeepingAFewBoundedOnes) {
  // At most 1000 bytes a file and two older files beside the current one, which makes the three
  // files counted below.
  const LogFileLimits limits{1000, 2};
  ASSERT_TRUE(log_to_file(dir_, limits));
  const int kLines = 200;
  // At about 70 bytes a line this writes some 14000 bytes, far more than three files hold, so old
  // lines must be dropped.
  for (int i = 0; i < kLines; ++i) log_info("line %03d of the rotation test", i);
  stop_log_file();

  EXPECT_TRUE(fs::exists(dir_ / "vokarstand.log"));
  EXPECT_TRUE(fs::exists(dir_ / "vokarstand.log.1"));
  EXPECT_TRUE(fs::exists(dir_ / "vokarstand.log.2"));
  EXPECT_FALSE(fs::exists(dir_ / "vokarstand.log.3"));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    ++files;
    EXPECT_LE(fs::file_size(entry.path()), limits.file_bytes) << entry.path();
  }
  EXPECT_EQ(files, 3u);

  // Oldest to newest, the kept lines are the last ones written, in order.
  std::vector<std::string> kept;
  // A higher number is older, so this order puts the lines back in the sequence in which they were
  // written.
  for (const char* name : {"vokarstand.log.2", "vokarstand.log.1", "vokarstand.log"})
    for (auto& line : lines_of(read_text(dir_ / name))) kept.push_back(line);
  ASSERT_FALSE(kept.empty());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    char expected[64];
    // If 32 lines were kept, the first must be number 200 - 32 = 168 and the last 199. This
    // catches a gap as well as a lost newest line.
    std::snprintf(expected, sizeof expected, "line %03zu of the rotation test",
                  static_cast<std::size_t>(kLines) - kept.size() + i);
    EXPECT_TRUE(kept[i].ends_with(expected)) << kept[i];
  }

  // A later start appends to the current file and counts what is in it.
  fs::remove_all(dir_);
  ASSERT_TRUE(log_to_file(dir_, limits));
  log_info("before a restart");
  stop_log_file();
  ASSERT_TRUE(log_to_file(dir_, limits));
  log_info("after a restart");
  // This line takes 941 bytes with its prefix and newline. With the 56 of the line before it that
  // is 997, which would still fit; the 57 from before the restart make it 1054. So the file
  // rotates only if the old content was counted on opening.
  log_info("%s", std::string(900, 'x').c_str());  // would take the file past 1000 bytes
  stop_log_file();
  auto first = lines_of(read_text(dir_ / "vokarstand.log.1"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].ends_with("before a restart"));
  EXPECT_TRUE(first[1].ends_with("after a restart"));
  EXPECT_EQ(lines_of(read_text(dir_ / "vokarstand.log")).size(), 1u);
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  ASSERT_TRUE(log_to_file(dir_));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, so bytes from two threads in one line can be told
      // apart.
      std::string payload(60, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) log_info("%d %s", t, payload.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  stop_log_file();
  auto lines = lines_of(read_text(dir_ / kLogFileName));
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    auto message = line.substr(line.find("] ") + 2);
    // A digit, a blank and 60 letters.
    ASSERT_EQ(message.size(), 62u) << line;
    // From the third character on, the message must repeat one letter; a mixed line would show a
    // second one.
    EXPECT_EQ(message.find_first_not_of(message[2], 2), std::string::npos) << line;
  }
}

TEST_F(LogTest, AFolderThatCannotBeMadeIsAnError) {
  fs::create_directories(dir_);
  // A regular file stands where a folder is needed, so creating "logs" below it must fail whatever
  // rights the test runs with.
  std::ofstream(dir_ / "file") << "x";
  auto opened = log_to_file(dir_ / "file" / "logs");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("cannot create"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace vokar::core
