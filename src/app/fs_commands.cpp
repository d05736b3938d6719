/*
 * Carries out the web interface's file commands in two stages. Each command first has its path
 * text resolved against the exports and imports folders and the user's picked files, then walks to
 * the holding folder by handle and works on the last name through that handle. The path check
 * alone is not enough, because a folder may be swapped for a link before it is used; the walk
 * reports that as a link fault, which becomes the same refusal sentence in each command. Only
 * writing creates missing folders on the way.
 */
#include "app/fs_commands.h"

#include <algorithm>
#include <vector>

#include "app/file_scope.h"
#include "app/services.h"
#include "core/text.h"
#include "platform/scoped_folder.h"

namespace vokar::app {
namespace fs = std::filesystem;

namespace {

// Shared first step of the commands. Without services there is neither a data directory nor a
// picked file, so the resolver runs with nothing to allow beyond its own rules. The empty set is
// static because the resolver takes it by reference.
Expected<ScopedPath> scoped(bridge::CommandContext& ctx, const std::string& path) {
  static const PickedFiles kNonePicked;
  const AppServices* app = app_services(ctx);
  if (!app) return resolve_scoped_path(path, std::nullopt, kNonePicked);
  return resolve_scoped_path(path, app->data_dir, app->picked_files);
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

// The sentence for a link fault met during the walk or the read, after the path check had already
// passed.
std::string leads_outside(const std::string& path) {
  return "The file " + in_quotes(path) + " leads outside the folders the point of sale may use.";
}

// Where a checked path lies, reached by handle: the folder that holds it
// and its name there (no name: the path is that folder itself). Inside
// exports/ and imports/ every step below the folder is taken without
// following a link, so a folder swapped for a link after the check is
// refused rather than followed; a picked file's own folder is where the
// user chose it.
struct Place {
  // Stays open as long as the Place lives, so the later operation acts on the folder that was
  // walked to, not on whatever its path names by then.
  platform::ScopedFolder folder;
  fs::path name;
};

// The place of `target`, or the failure of the step that could not be
// taken; missing folders inside the scope are made when `create` is set.
Expected<Place, platform::FileFault> place_of(const ScopedPath& target, bool create) {
  // A picked file has no scope root: its parent is opened directly and `create` plays no part.
  if (target.scope_root.empty()) {
    auto folder = platform::ScopedFolder::open(target.path.parent_path());
    if (!folder) return unexpected(folder.error());
    return Place{std::move(*folder), target.path.filename()};
  }
  auto folder = platform::ScopedFolder::open(target.scope_root);
  if (!folder) return unexpected(folder.error());
  std::vector<fs::path> steps;
  // The relative path of the root itself is ".", and a trailing slash yields an empty part;
  // dropping both leaves only real names. No steps left means the path is the scope folder itself.
  for (const fs::path& part : target.path.lexically_relative(target.scope_root))
    if (!part.empty() && part != ".") steps.push_back(part);
  if (steps.empty()) return Place{std::move(*folder), {}};
  // Stops before the last step, which may be a file or not exist yet. For "exports/2026/sales.csv"
  // the steps are "2026" and "sales.csv": the loop opens "2026" and returns it with the name
  // "sales.csv".
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    auto next = folder->sub(steps[i], create);
    if (!next) return unexpected(next.error());
    folder = std::move(next);
  }
  return Place{std::move(*folder), steps.back()};
}

// The folder that `place` names.
Expected<platform::ScopedFolder, platform::FileFault> folder_at(const Place& place) {
  // An empty name cannot be opened as a subfolder; the handle already is the folder meant.
  if (place.name.empty()) return place.folder;
  return place.folder.sub(place.name, false);
}

}  // namespace

bridge::Reply fs_write_text(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  auto text = args.string("text");
  if (!args.ok()) return args.refusal();
  // Checked before the path is resolved, so an oversized text creates no folders. Exactly
  // 16,777,216 bytes still pass.
  if (text.size() > kMaxTextFileBytes)
    return bridge::fail_text("The text for " + in_quotes(path) + " is larger than 16 MB.");
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  auto place = place_of(*target, !target->scope_root.empty());
  if (!place) {
    // The link fault comes first because its sentence differs; a fault without text of its own is
    // reported as "it is not a folder".
    if (place.error().kind == platform::FileFault::Kind::kLink) return bridge::fail_text(leads_outside(path));
    return bridge::fail_text("The folder for " + in_quotes(path) + " could not be created: " +
                             (place.error().text.empty() ? std::string("it is not a folder") : place.error().text) + ".");
  }
  // The empty name must be tested first: it stands for exports/ or imports/ itself, which has no
  // entry name to ask the kind of.
  if (place->name.empty() || place->folder.kind(place->name) == platform::EntryKind::kFolder)
    return bridge::fail_text(in_quotes(path) + " is a folder, not a file.");
  if (auto written = place->folder.write(place->name, text); !written)
    return bridge::fail_text("The file " + in_quotes(path) + " could not be written: " + written.error() + ".");
  return bridge::ok_null();
}

bridge::Reply fs_read_text(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  using Kind = platform::FileFault::Kind;
  // Joins the faults of the walk and of the read into one result, so a single switch words both.
  auto text = [&]() -> Expected<std::string, platform::FileFault> {
    auto place = place_of(*target, false);
    if (!place) return unexpected(place.error());
    if (place->name.empty()) return unexpected(platform::FileFault{Kind::kFolder, {}});
    return place->folder.read(place->name, kMaxTextFileBytes);
  }();
  if (!text) {
    switch (text.error().kind) {
      case Kind::kMissing:
        return bridge::fail_text("The file " + in_quotes(path) + " does not exist.");
      case Kind::kLink:
        return bridge::fail_text(leads_outside(path));
      case Kind::kFolder:
        return bridge::fail_text(in_quotes(path) + " is a folder, not a file.");
      case Kind::kNotAFile:
        return bridge::fail_text("The file " + in_quotes(path) + " is not a regular file or folder.");
      case Kind::kTooLarge:
        return bridge::fail_text("The file " + in_quotes(path) + " is larger than 16 MB and cannot be read.");
      // Leaves the switch for the general sentence below. With no default label, the compiler can
      // warn when a new kind is not handled.
      case Kind::kFailed:
        break;
    }
    return bridge::fail_text("The file " + in_quotes(path) + " could not be read.");
  }
  // The answer is a JSON string, which holds Unicode text, so other bytes are refused rather than
  // altered.
  if (!core::is_valid_utf8(*text)) return bridge::fail_text("The file " + in_quotes(path) + " is not UTF-8 text.");
  return bridge::ok_json(core::Json(std::move(*text)));
}

bridge::Reply fs_list(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  auto folder = [&]() -> Expected<platform::ScopedFolder, platform::FileFault> {
    auto place = place_of(*target, false);
    if (!place) return unexpected(place.error());
    return folder_at(*place);
  }();
  if (!folder) {
    // A link gets the refusal; every other fault, a missing folder included, is answered as not
    // being a folder.
    if (folder.error().kind == platform::FileFault::Kind::kLink) return bridge::fail_text(leads_outside(path));
    return bridge::fail_text(in_quotes(path) + " is not a folder.");
  }
  auto listed = folder->list(kMaxListedEntries);
  if (!listed) {
    // Here the fault means more than kMaxListedEntries entries, not bytes; the list is refused
    // whole instead of being cut short.
    if (listed.error().kind == platform::FileFault::Kind::kTooLarge)
      return bridge::fail_text("The folder " + in_quotes(path) + " holds too many entries to list.");
    return bridge::fail_text("The folder " + in_quotes(path) + " could not be read: " + listed.error().text + ".");
  }
  struct Entry {
    std::string name;
    const char* kind;
    std::optional<uintmax_t> size;
  };
  std::vector<Entry> entries;
  entries.reserve(listed->size());
  for (const platform::FolderEntry& e : *listed) {
    const char* kind = e.kind == platform::EntryKind::kFile     ? "file"
                       : e.kind == platform::EntryKind::kFolder ? "folder"
                                                                : "other";
    // A name that is not valid UTF-8 is changed to fit into JSON, so the name shown can differ
    // from the one on disk.
    entries.push_back(Entry{core::to_valid_utf8(utf8_of(e.name)), kind, e.size});
  }
  // Compares bytes, not by language rules: "Z.csv" comes before "a.csv".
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
  auto place = place_of(*target, false);
  if (!place) {
    if (place.error().kind == platform::FileFault::Kind::kLink) return bridge::fail_text(leads_outside(path));
    // A walk that fails for a reason other than a link answers false, not a failure: nothing was
    // removed.
    return bridge::ok_json(core::Json(false));
  }
  if (place->name.empty()) return bridge::fail_text(in_quotes(path) + " is a folder; only files are removed.");
  auto removed = place->folder.remove(place->name);
  if (!removed) {
    if (removed.error().kind == platform::FileFault::Kind::kFolder)
      return bridge::fail_text(in_quotes(path) + " is a folder; only files are removed.");
    return bridge::fail_text("The file " + in_quotes(path) + " could not be removed: " + removed.error().text + ".");
  }
  return bridge::ok_json(core::Json(*removed));
}

bridge::Reply fs_exists(bridge::CommandContext& ctx, bridge::Args& args) {
  auto path = args.string("path");
  if (!args.ok()) return args.refusal();
  auto target = scoped(ctx, path);
  if (!target) return bridge::fail_text(target.error());
  auto place = place_of(*target, false);
  if (!place) {
    if (place.error().kind == platform::FileFault::Kind::kLink) return bridge::fail_text(leads_outside(path));
    return bridge::ok_json(core::Json(false));
  }
  // An empty name means the walk has already opened the scope folder, so it exists without a
  // lookup. Otherwise any kind but kMissing counts, folders as well as files.
  const bool exists = place->name.empty() || place->folder.kind(place->name) != platform::EntryKind::kMissing;
  return bridge::ok_json(core::Json(exists));
}

}  // namespace vokar::app
