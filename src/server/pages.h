// The back office's pages: the web interface's "office" page and the script
// and style files it loads, served read-only from the built web interface
// (a folder, read whole at start: the pages never change while the server
// runs). Only GET and HEAD of "/office/" (and "/office", "/"), of the
// devices' pairing page "/devices/pair/" (and "/devices/pair"), and of
// "/assets/NAME" with NAME of letters, digits, ".", "-" and "_"; nothing
// else is looked up on disk, and no folder is ever listed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "server/http_server.h"

namespace vokar::server {

class OfficePages {
 public:
  // Reads DIR/office/index.html and DIR/assets/*; the failure is a sentence.
  static Expected<OfficePages> load(const std::filesystem::path& dir);
  // No pages: every page request is answered 404.
  OfficePages() = default;

  // The reply for a page request, or nullopt for a request that is not one
  // (the API's routes).
  std::optional<Reply> serve(const Request& req) const;

  std::size_t files() const { return files_.size(); }

 private:
  struct File {
    std::string type;
    std::string body;
  };
  std::map<std::string, File, std::less<>> files_;  // by request path
};

// The folder the build put the web interface in, for a server run from the
// build folder; empty when the build has none.
std::string default_pages_dir();

}  // namespace vokar::server
