/*
 * Serves the web interface's requests to write, read, list, remove and look up files. Each command
 * fetches its arguments, has scoped() turn the page's path into an absolute one or a refusal, and
 * touches the disk only through that resolved path. Messages quote the path as the page gave it,
 * not the absolute one. Nothing is remembered between calls, so each command looks at the disk
 * afresh.
 */
#include "app/fs_commands.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "app/file_scope.h"
#include "app/services.h"
#include "core/text.h"
#include "platform/durable_file.h"

namespace vokar::app {
namespace fs = std::filesystem;

namespace {

// Without services the resolver is still asked, with no data folder and a shared set of picks that
// stays empty, so the wording of a refusal comes from one place.
Expected<ScopedPath> scoped(bridge::CommandContext& ctx, const std::string& path) {
  static const PickedFiles kNonePicked;
  const AppServices* app = app_services(ctx);
  if (!app) return resolve_scoped_path(path, std::nullopt, kNonePicked);
  return resolve_scoped_path(path, app->data_dir, app->picked_files);
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bridge::Reply fs_write_text(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  auto text = args.string("text");
  if (!args.ok()) return args.refusal();
  // The limit counts bytes, not characters: 16,777,216 bytes pass and one more is refused, before
  // the disk is touched.
  if (text.size() > kMaxTextFileBytes)
    return bridge::fail_text("The text for " + in_quotes(path) + " is larger than 16 MB.");
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  std::error_code ec;
  // A missing target, or an error of the query, gives false here and the write goes on, since a
  // new file is the usual case.
  if (fs::is_directory(target->path, ec)) return bridge::fail_text(in_quotes(path) + " is a folder, not a file.");
  // Only paths inside exports/ or imports/ get their folders made: "exports/2024/a.csv" creates
  // exports/2024. For a picked file scope_root is empty and its folder is left as it is. Folders
  // that exist already are no error.
  if (!target->scope_root.empty()) {
    fs::create_directories(target->path.parent_path(), ec);
    if (ec) return bridge::fail_text("The folder for " + in_quotes(path) + " could not be created: " + ec.message() + ".");
  }
  if (auto written = platform::replace_file_durably(target->path, text); !written)
    return bridge::fail_text("The file " + in_quotes(path) + " could not be written: " + written.error() + ".");
  return bridge::ok_null();
}

bridge::Reply fs_read_text(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  std::error_code ec;
  // status() follows symbolic links, so a link is judged by what it points to.
  auto status = fs::status(target->path, ec);
  if (ec || status.type() == fs::file_type::not_found) return bridge::fail_text("The file " + in_quotes(path) + " does not exist.");
  if (status.type() != fs::file_type::regular) return bridge::fail_text(in_quotes(path) + " is a folder, not a file.");
  std::ifstream in(target->path, std::ios::binary);
  if (!in) return bridge::fail_text("The file " + in_quotes(path) + " could not be opened.");
  std::string text;
  char chunk[65536];
  // The last read usually comes up short and fails, yet gcount() still counts its bytes, hence the
  // second condition. A file of 100,000 bytes arrives as 65,536, then 34,464, then 0, which ends
  // the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    // The size is checked as the file is read: it may grow meanwhile.
    if (text.size() + static_cast<std::size_t>(in.gcount()) > kMaxTextFileBytes)
      return bridge::fail_text("The file " + in_quotes(path) + " is larger than 16 MB and cannot be read.");
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // A normal end of file sets only eof and fail; bad() means a real read error, and the text would
  // be cut short.
  if (in.bad()) return bridge::fail_text("The file " + in_quotes(path) + " could not be read.");
  // Checked on the whole text, because a chunk's edge may split a character of several bytes.
  if (!core::is_valid_utf8(text)) return bridge::fail_text("The file " + in_quotes(path) + " is not UTF-8 text.");
  return bridge::ok_json(core::Json(std::move(text)));
}

bridge::Reply fs_list(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  std::error_code ec;
  if (!fs::is_directory(target->path, ec)) return bridge::fail_text(in_quotes(path) + " is not a folder.");
  struct Entry {
    std::string name;
    const char* kind;
    std::optional<uintmax_t> size;
  };
  std::vector<Entry> entries;
  fs::directory_iterator it(target->path, ec);
  if (ec) return bridge::fail_text("The folder " + in_quotes(path) + " could not be read: " + ec.message() + ".");
  // On an error increment() turns the iterator into the end iterator, so the loop stops and `ec`
  // has to be looked at after it. Errors of single entries go to `kind_ec` and do not end the
  // listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Tested before adding: 10,000 entries are listed, and one more refuses the whole request
    // rather than returning part of it.
    if (entries.size() == kMaxListedEntries)
      return bridge::fail_text("The folder " + in_quotes(path) + " holds too many entries to list.");
    std::error_code kind_ec;
    // This looks at the link itself, so a symbolic link is listed as "other" without a size.
    auto type = it->symlink_status(kind_ec).type();
    Entry e{core::to_valid_utf8(utf8_of(it->path().filename())), "other", std::nullopt};
    if (type == fs::file_type::regular) {
      e.kind = "file";
      // The file may vanish after its kind was read; its entry then stays, with a null size.
      auto size = it->file_size(kind_ec);
      if (!kind_ec) e.size = size;
    } else if (type == fs::file_type::directory) {
      e.kind = "folder";
    }
    entries.push_back(std::move(e));
  }
  if (ec) return bridge::fail_text("The folder " + in_quotes(path) + " could not be read: " + ec.message() + ".");
  // Names compare byte by byte, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& e : entries) {
    core::OrderedJson item = core::OrderedJson::object();
    item["name"] = e.name;
    item["kind"] = e.kind;
    item["size"] = e.size ? core::OrderedJson(*e.size) : core::OrderedJson(nullptr);
    list.push_back(std::move(item));
  }
  return bridge::ok_json(list);
}

bridge::Reply fs_remove(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  std::error_code ec;
  // Neither this query nor fs::remove follows a link at the end of the path: the link would go,
  // its target would stay.
  auto status = fs::symlink_status(target->path, ec);
  if (ec || status.type() == fs::file_type::not_found) return bridge::ok_json(core::Json(false));
  if (status.type() == fs::file_type::directory) return bridge::fail_text(in_quotes(path) + " is a folder; only files are removed.");
  // Should the file vanish after the check, remove() returns false without an error, and that is
  // the answer.
  bool removed = fs::remove(target->path, ec);
  if (ec) return bridge::fail_text("The file " + in_quotes(path) + " could not be removed: " + ec.message() + ".");
  return bridge::ok_json(core::Json(removed));
}

bridge::Reply fs_exists(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  std::error_code ec;
  // An error of the query also answers false.
  return bridge::ok_json(core::Json(fs::exists(target->path, ec)));
}

}  // namespace vokar::app
