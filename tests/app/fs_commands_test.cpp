// File access for the web interface through its command handlers: the
// exports and imports folders, files picked in dialogs, and every refusal.
// The round trip through a real file dialog is in tests/platform/shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/fs_commands.h"
#include "app/services.h"
#include "app/shell_commands.h"
#include "platform/file_text.h"
#include "platform/shell.h"
#include "support/subprocess.h"

namespace vokar::app {
namespace {

using core::Json;
namespace fs = std::filesystem;

// Calls a command's handler as the bridge does, from the main window.
struct Host {
  AppServices services;
  bridge::NullEventSink events;
  // The handler is called directly, so no dispatcher or access list takes part. Context and
  // arguments are built anew for each call; what one call leaves for the next, such as a picked
  // file, sits in services.
  bridge::Reply call(bridge::Handler handler, const char* name, Json args) {
    bridge::CommandContext ctx(name, "main", &services, events);
    bridge::Args a(name, args);
    return handler(ctx, a);
  }
  bridge::Reply write(const std::string& path, const std::string& text) {
    return call(fs_write_text, "fs_write_text", {{"path", path}, {"text", text}});
  }
  // This wrapper and the three below share one signature, so the refusal test can loop over them
  // as member pointers. write takes a second argument and is called apart there.
  bridge::Reply read(const std::string& path) { return call(fs_read_text, "fs_read_text", {{"path", path}}); }
  bridge::Reply list(const std::string& path) { return call(fs_list, "fs_list", {{"path", path}}); }
  bridge::Reply remove(const std::string& path) { return call(fs_remove, "fs_remove", {{"path", path}}); }
  bridge::Reply exists(const std::string& path) { return call(fs_exists, "fs_exists", {{"path", path}}); }
};

// Two separate temporary folders: data_ becomes the host's data folder and elsewhere_ plays the
// rest of the disk. The test framework builds a new fixture for each test, so files and picks do
// not carry over.
class FileAccess : public ::testing::Test {
 protected:
  FileAccess() { host_.services.data_dir = data_.path(); }
  // Gives the absolute path, for preparing or checking files without going through the handlers
  // under test.
  std::string in_data(const std::string& rel) const { return data_.path() + "/" + rel; }
  testing::TempDir data_;
  testing::TempDir elsewhere_;
  Host host_;
};

TEST_F(FileAccess, ExportsAndImportsRoundTrip) {
  // This must stay the first call: nothing else has touched the data folder yet, so the next check
  // shows that even a mere question creates exports.
  EXPECT_EQ(host_.exists("exports/sales.csv"), bridge::ok_raw("false"));
  EXPECT_TRUE(fs::is_directory(in_data("exports"))) << "created on demand";
  // The euro sign takes three bytes in UTF-8, so this text has 30 characters but 32 bytes. The
  // size expected from the listing below is text.size(), the byte count.
  const std::string text = "date;total\n2025-03-01;12.50 €\n";
  EXPECT_EQ(host_.write("exports/sales.csv", text), bridge::ok_null());
  EXPECT_EQ(host_.write("exports/2025/march.csv", "x"), bridge::ok_null()) << "sub-folders are created";
  EXPECT_EQ(host_.read("exports/sales.csv"), bridge::ok_json(Json(text)));
  EXPECT_EQ(host_.exists("exports/sales.csv"), bridge::ok_raw("true"));
  // An absolute path inside the folder is the same file.
  EXPECT_EQ(host_.read(in_data("exports/sales.csv")), bridge::ok_json(Json(text)));
  // The reply is compared as raw text, so the order of entries and keys counts too. A folder is
  // listed with a null size, and march.csv inside it does not appear.
  EXPECT_EQ(host_.list("exports"),
            bridge::ok_raw(R"([{"name":"2025","kind":"folder","size":null},)"
                           R"({"name":"sales.csv","kind":"file","size":)" +
                           std::to_string(text.size()) + "}]"));
  // Nothing has been put in imports and the test never made it; the answer is still an empty list,
  // not a failure.
  EXPECT_EQ(host_.list("imports"), bridge::ok_raw("[]"));
  EXPECT_FALSE(fs::exists(in_data("exports/sales.csv.tmp"))) << "the durable write leaves no temporary";

  EXPECT_EQ(host_.write("exports/sales.csv", "replaced"), bridge::ok_null());
  EXPECT_EQ(host_.read("exports/sales.csv"), bridge::ok_json(Json("replaced")));
  // Removing a file that is already gone answers false and is no error, while reading it is one.
  EXPECT_EQ(host_.remove("exports/sales.csv"), bridge::ok_raw("true"));
  EXPECT_EQ(host_.remove("exports/sales.csv"), bridge::ok_raw("false"));
  EXPECT_EQ(host_.read("exports/sales.csv"), bridge::fail_text("The file \"exports/sales.csv\" does not exist."));
  EXPECT_EQ(host_.remove("exports/2025"), bridge::fail_text("\"exports/2025\" is a folder; only files are removed."));
  EXPECT_EQ(host_.write("exports/2025", "x"), bridge::fail_text("\"exports/2025\" is a folder, not a file."));
}

TEST_F(FileAccess, EverythingOutsideTheScopeIsRefused) {
  const std::string outside_file = elsewhere_.path() + "/secret.txt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
  // the content is on disk before the next line runs.
  std::ofstream(outside_file) << "secret";
  std::ofstream(in_data("vokarpos-records.sqlite3")) << "db";
  const std::string outside = " is outside the folders the point of sale may use.";
  struct Case {
    std::string path;
    std::string refusal;
  };
  // The length 15 keeps the zero byte in the string: 9 characters of "exports/a", the zero and 5
  // of "b.txt". Without it the string would end at "exports/a". The path exports/a/../b.txt would
  // stay inside exports and is refused all the same, since ".." itself is what is not allowed.
  // exportsX catches a check that only compares the beginning of the path with "exports".
  const std::vector<Case> cases = {
      {"", "The file path is empty."},
      {std::string("exports/a\0b.txt", 15), "The file path contains a character that is not allowed."},
      {"exports/../vokarpos-records.sqlite3",
       "The file path \"exports/../vokarpos-records.sqlite3\" may not step out of its folder with \"..\"."},
      {"exports/a/../b.txt", "The file path \"exports/a/../b.txt\" may not step out of its folder with \"..\"."},
      {"vokarpos-records.sqlite3", "The file \"vokarpos-records.sqlite3\"" + outside},
      {"store/x", "The file \"store/x\"" + outside},
      {"exportsX/a.txt", "The file \"exportsX/a.txt\"" + outside},
      {outside_file, "The file \"" + outside_file + "\"" + outside},
      {"/etc/passwd", "The file \"/etc/passwd\"" + outside},
      {in_data("vokarpos-records.sqlite3"), "The file \"" + in_data("vokarpos-records.sqlite3") + "\"" + outside},
  };
  for (const auto& c : cases) {
    using Call = bridge::Reply (Host::*)(const std::string&);
    // The handlers must refuse a path with the same words, so a page learns nothing more from
    // exists or list than from read.
    for (Call handler : {&Host::read, &Host::exists, &Host::list, &Host::remove})
      EXPECT_EQ((host_.*handler)(c.path), bridge::fail_text(c.refusal)) << c.path;
    EXPECT_EQ(host_.write(c.path, "overwritten"), bridge::fail_text(c.refusal)) << c.path;
  }
  // A refusal alone does not show that nothing happened, so both files are read back past the
  // handlers after the writes and removes above.
  EXPECT_EQ(platform::read_file_text(outside_file), "secret");
  EXPECT_EQ(platform::read_file_text(in_data("vokarpos-records.sqlite3")), "db");

  // This host never gets a data folder, and a path that is otherwise allowed fails with a message
  // of its own.
  Host without_dir;
  EXPECT_EQ(without_dir.read("exports/a.txt"),
            bridge::fail_text("The data folder of the point of sale is not available."));
}

TEST_F(FileAccess, SymbolicLinksLeadingOutAndDevicesAreRefused) {
  const std::string outside_file = elsewhere_.path() + "/secret.txt";
  std::ofstream(outside_file) << "secret";
  // Besides giving a link target, this write creates exports, which the links below need; imports
  // is made by hand.
  ASSERT_EQ(host_.write("exports/inside.txt", "in"), bridge::ok_null());
  fs::create_directories(in_data("imports"));
  fs::create_symlink(outside_file, in_data("exports/link.txt"));
  fs::create_directory_symlink(elsewhere_.path(), in_data("imports/away"));
  fs::create_symlink("/dev/null", in_data("exports/null"));
  // Here the target lies inside exports, yet the link is refused like the others: below the
  // folders a link is not followed, wherever it ends.
  fs::create_symlink(in_data("exports/inside.txt"), in_data("imports/to-inside.txt"));
  ASSERT_EQ(mkfifo(in_data("exports/pipe").c_str(), 0600), 0);

  const std::string leads = " leads outside the folders the point of sale may use.";
  // imports/away/new.txt does not exist. Following the folder link on write would create it in
  // elsewhere_, which the check after the loop rules out.
  for (const char* path : {"exports/link.txt", "imports/away/secret.txt", "imports/away/new.txt", "exports/null",
                           "imports/to-inside.txt"}) {
    EXPECT_EQ(host_.read(path), bridge::fail_text("The file \"" + std::string(path) + "\"" + leads)) << path;
    EXPECT_EQ(host_.write(path, "x"), bridge::fail_text("The file \"" + std::string(path) + "\"" + leads)) << path;
  }
  EXPECT_FALSE(fs::exists(elsewhere_.path() + "/new.txt"));
  EXPECT_EQ(platform::read_file_text(outside_file), "secret");
  // A pipe would hang a reader; a device is not a file either.
  EXPECT_EQ(host_.read("exports/pipe"), bridge::fail_text("The file \"exports/pipe\" is not a regular file or folder."));
  // Recording the device as picked gets it past the folder check, so this refusal can only come
  // from the kind of file. Reading /dev/zero would never reach an end.
  host_.services.picked_files.add({"/dev/zero"});
  EXPECT_EQ(host_.read("/dev/zero"), bridge::fail_text("The file \"/dev/zero\" is not a regular file or folder."));

  // A data directory reached through a link of its own is fine.
  testing::TempDir base;
  // The rule against links covers the path below the data folder, not the way to it; otherwise an
  // installation whose data folder is itself a link could not read its exports.
  fs::create_directory_symlink(data_.path(), base.path() + "/data");
  Host linked;
  linked.services.data_dir = base.path() + "/data";
  EXPECT_EQ(linked.read("exports/inside.txt"), bridge::ok_json(Json("in")));
}

// Another local process that can write in exports/ swaps a checked file,
// and a folder on the way, for links leading out, over and over, while the
// page reads, writes, lists and removes there: the host takes every step
// below the folder by handle without following a link, so nothing outside
// is ever read, written, listed or removed.
TEST_F(FileAccess, ALinkSwappedInAfterTheCheckIsNeverFollowed) {
  const std::string outside = elsewhere_.path();
  std::ofstream(outside + "/a.txt") << "secret";
  std::ofstream(outside + "/b.txt") << "secret";
  std::ofstream(outside + "/victim.txt") << "keep";
  fs::create_directories(in_data("exports/sub"));
  std::ofstream(in_data("exports/a.txt")) << "inside";
  std::ofstream(in_data("exports/sub/b.txt")) << "inside";
  // Each name gets a partner of the other kind: a.txt is a file and a.alt a link, sub a folder and
  // sub.alt a link. Exchanging the two names turns one into the other.
  fs::create_symlink(outside + "/a.txt", in_data("exports/a.alt"));
  fs::create_directory_symlink(outside, in_data("exports/sub.alt"));

  // With the folder held open, the exchanges below can name the entries relative to it.
  const int exports = ::open(in_data("exports").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(exports, 0);
  // Each exchange is atomic: the name is always there, a file or a link.
  ASSERT_EQ(::renameat2(exports, "a.txt", exports, "a.alt", RENAME_EXCHANGE), 0) << std::strerror(errno);
  // The second exchange puts the real file back under a.txt. Both run before the thread starts,
  // because a failing ASSERT returns from the test, and destroying a thread that was not joined
  // ends the whole process.
  ASSERT_EQ(::renameat2(exports, "a.txt", exports, "a.alt", RENAME_EXCHANGE), 0);
  std::atomic<bool> stop{false};
  // The thread uses stop and exports by reference, so it must be joined before the handle is
  // closed and before either goes out of scope.
  std::thread swapper([&] {
    while (!stop.load()) {
      ::renameat2(exports, "a.txt", exports, "a.alt", RENAME_EXCHANGE);
      ::renameat2(exports, "sub", exports, "sub.alt", RENAME_EXCHANGE);
    }
  });
  int read_inside = 0;
  // Timing decides whether a call meets the file or the link, so a refusal is as good an answer as
  // "inside". Only "secret" proves that a link was followed. The results of write and remove are
  // dropped for the same reason; their effect is checked outside afterwards.
  for (int i = 0; i < 3000; ++i) {
    for (const char* path : {"exports/a.txt", "exports/sub/b.txt"}) {
      bridge::Reply read = host_.read(path);
      EXPECT_NE(read, bridge::ok_json(Json("secret"))) << "read through a link: " << path;
      if (read == bridge::ok_json(Json("inside"))) ++read_inside;
    }
    (void)host_.write("exports/sub/new.txt", "written");
    (void)host_.remove("exports/sub/victim.txt");
    // victim.txt exists only in the outside folder, so its name in the reply can only come from a
    // listing through the link.
    bridge::Reply listed = host_.list("exports/sub");
    EXPECT_EQ(listed.json.find("victim.txt"), std::string::npos) << "listed through a link: " << listed.json;
  }
  stop = true;
  swapper.join();
  ::close(exports);

  // The exact set of names covers both directions: a missing victim.txt would mean a remove went
  // through the link, and an extra new.txt or temporary file a write.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "victim.txt"})) << "written or removed through a link";
  EXPECT_EQ(platform::read_file_text(outside + "/a.txt"), "secret");
  EXPECT_EQ(platform::read_file_text(outside + "/b.txt"), "secret");
  EXPECT_EQ(platform::read_file_text(outside + "/victim.txt"), "keep");
  // If every read had been refused, the checks above would pass without testing anything.
  EXPECT_GT(read_inside, 0) << "the files inside were never read at all";
}

TEST_F(FileAccess, LimitsOnSizeAndText) {
  fs::create_directories(in_data("imports"));
  // One byte over the limit is the smallest size that must be refused; the write below uses the
  // same size.
  std::ofstream(in_data("imports/big.txt")) << std::string(kMaxTextFileBytes + 1, 'a');
  EXPECT_EQ(host_.read("imports/big.txt"),
            bridge::fail_text("The file \"imports/big.txt\" is larger than 16 MB and cannot be read."));
  // In UTF-8 the byte E9 opens a sequence of three bytes. Here the text ends after it, so it is
  // not valid.
  std::ofstream(in_data("imports/latin1.csv")) << "caf\xe9";
  EXPECT_EQ(host_.read("imports/latin1.csv"), bridge::fail_text("The file \"imports/latin1.csv\" is not UTF-8 text."));
  EXPECT_EQ(host_.write("exports/big.txt", std::string(kMaxTextFileBytes + 1, 'a')),
            bridge::fail_text("The text for \"exports/big.txt\" is larger than 16 MB."));
  EXPECT_EQ(host_.call(fs_write_text, "fs_write_text", {{"path", "exports/a.txt"}}),
            bridge::fail_text("command fs_write_text missing required key text"));
}

TEST_F(FileAccess, FilesPickedInDialogsAndOnlyThoseAreReachable) {
  // What dialog_open and dialog_save record (the desktop test drives the
  // real dialogs; here the pick is recorded as they do).
  const std::string picked = elsewhere_.path() + "/order.csv";
  const std::string neighbour = elsewhere_.path() + "/other.csv";
  std::ofstream(neighbour) << "theirs";
  EXPECT_EQ(host_.write(picked, "x"),
            bridge::fail_text("The file \"" + picked + "\" is outside the folders the point of sale may use."));
  // Only the absolute path counts as picked; the relative one is dropped, which the failing write
  // further down confirms.
  host_.services.picked_files.add({picked, "relative/is-ignored.csv"});
  EXPECT_EQ(host_.write(picked, "1;2\n"), bridge::ok_null());
  // The same file spelled with "/./" still matches the pick, so the paths are not compared letter
  // by letter as given.
  EXPECT_EQ(host_.read(elsewhere_.path() + "/./order.csv"), bridge::ok_json(Json("1;2\n")));
  EXPECT_EQ(host_.exists(picked), bridge::ok_raw("true"));
  // A pick opens up one file and not its folder: the neighbour cannot be read and the folder
  // cannot be listed.
  EXPECT_FALSE(host_.read(neighbour).ok);
  EXPECT_FALSE(host_.list(elsewhere_.path()).ok);
  EXPECT_FALSE(host_.write("relative/is-ignored.csv", "x").ok);
  EXPECT_EQ(host_.remove(picked), bridge::ok_raw("true"));
  EXPECT_EQ(platform::read_file_text(neighbour), "theirs");
}

// A shell whose file dialogs answer with the paths a user would choose: the
// seam below the real dialogs (the GTK dialogs are driven in tests/platform/shell,
// but its test hook cannot yet accept a save dialog with a path).
class ChoosingShell final : public platform::Shell {
 public:
  explicit ChoosingShell(std::vector<std::string> choice) : choice_(std::move(choice)) {}
  void show_main_window() override {}
  void set_main_background(platform::Rgb) override {}
  Expected<platform::CustomerDisplayOpened> open_customer_display() override {
    return unexpected(std::string("none"));
  }
  void close_customer_display() override {}
  // Gives the same prepared answer to every dialog, whatever was asked for. An empty list stands
  // for a dialog the user cancelled.
  Expected<std::vector<std::string>> file_dialog(const platform::FileDialog&) override { return choice_; }

 private:
  std::vector<std::string> choice_;
};

TEST_F(FileAccess, RoundTripThroughTheFilesChosenInSaveAndOpenDialogs) {
  const std::string saved = elsewhere_.path() + "/sales.csv";
  const std::string opened = elsewhere_.path() + "/prices.csv";
  std::ofstream(opened) << "sku;price\n";
  EXPECT_FALSE(host_.write(saved, "x").ok);

  ChoosingShell save_dialog({saved});
  // services keeps only the address, so the shell must live as long as commands may use it.
  host_.services.shell = &save_dialog;
  // Saving answers with a single path, opening further down with an array of paths.
  EXPECT_EQ(host_.call(dialog_save, "dialog_save", {{"defaultName", "sales.csv"}}), bridge::ok_json(Json(saved)));
  EXPECT_EQ(host_.write(saved, "date;total\n"), bridge::ok_null());
  EXPECT_EQ(host_.read(saved), bridge::ok_json(Json("date;total\n")));
  EXPECT_EQ(platform::read_file_text(saved), "date;total\n");

  ChoosingShell open_dialog({opened});
  host_.services.shell = &open_dialog;
  // The shell is already in place, but only running dialog_open records the pick.
  EXPECT_FALSE(host_.read(opened).ok) << "not before it was chosen";
  EXPECT_EQ(host_.call(dialog_open, "dialog_open", Json::object()), bridge::ok_json(Json::array({opened})));
  EXPECT_EQ(host_.read(opened), bridge::ok_json(Json("sku;price\n")));

  // A cancelled dialog adds nothing; neither the folder nor a neighbour is reachable.
  ChoosingShell cancelled({});
  host_.services.shell = &cancelled;
  // Cancelling is answered with null, not with a failure.
  EXPECT_EQ(host_.call(dialog_save, "dialog_save", Json::object()), bridge::ok_null());
  EXPECT_FALSE(host_.list(elsewhere_.path()).ok);
  EXPECT_FALSE(host_.write(elsewhere_.path() + "/other.csv", "x").ok);
  EXPECT_FALSE(fs::exists(elsewhere_.path() + "/other.csv"));
}

}  // namespace
}  // namespace vokar::app
