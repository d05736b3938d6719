// A process run under strace, to see how it writes its files: which files it
// forced to the disk (fsync) and what it renamed, in order.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vokar::testing {

class SyscallTrace {
 public:
  // The trace goes to `log` (a file in a test's own folder).
  explicit SyscallTrace(std::filesystem::path log) : log_(std::move(log)) {}

  // The command line that runs `argv` under the trace.
  std::vector<std::string> command(const std::vector<std::string>& argv) const {
    std::vector<std::string> out = {"/usr/bin/strace", "-f", "-qq", "-y", "--seccomp-bpf",
                                    "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                    "-o", log_.string(), "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  // The environment for the traced process, with `more`: LeakSanitizer
  // cannot work under a tracer, so it is off there.
  static std::map<std::string, std::string> environment(std::map<std::string, std::string> more = {}) {
    more["ASAN_OPTIONS"] = "detect_leaks=0";
    return more;
  }

  // Whether `file` was replaced so that a power cut cannot lose it: its
  // temporary file ("<file>.tmp") forced to the disk, then renamed over it,
  // then the folder holding it forced to the disk, in this order.
  bool replaced_durably(const std::filesystem::path& file) const {
    const std::string target = file.string();
    const std::string temp = target + ".tmp";
    const std::string folder = file.parent_path().string();
    const std::string name = file.filename().string();
    const std::string temp_name = name + ".tmp";
    enum { kFlushTemp, kRename, kFlushFolder, kDone } step = kFlushTemp;
    std::ifstream in(log_);
    for (std::string line; step != kDone && std::getline(in, line);) {
      switch (step) {
        case kFlushTemp:
          if (flushes(line, temp)) step = kRename;
          break;
        case kRename:
          // rename("/a/f.tmp", "/a/f"), or renameat(3</a>, "f.tmp", 3</a>, "f").
          if (line.find("rename") != std::string::npos &&
              ((line.find("\"" + temp + "\"") != std::string::npos &&
                line.find("\"" + target + "\"") != std::string::npos) ||
               (line.find("<" + folder + ">, \"" + temp_name + "\"") != std::string::npos &&
                line.find("<" + folder + ">, \"" + name + "\"") != std::string::npos)))
            step = kFlushFolder;
          break;
        case kFlushFolder:
          if (flushes(line, folder)) step = kDone;
          break;
        case kDone:
          break;
      }
    }
    return step == kDone;
  }

  std::string text() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // fsync or fdatasync of a descriptor open on `path` ("fsync(7</a/b>)").
  static bool flushes(const std::string& line, const std::string& path) {
    return (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) &&
           line.find("<" + path + ">") != std::string::npos;
  }

  std::filesystem::path log_;
};

}  // namespace vokar::testing
