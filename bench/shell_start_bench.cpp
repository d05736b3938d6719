// shell_start_bench: how long the desktop application takes from process
// start to its main window shown (after the page's app_window_ready), and how
// much memory it holds then. Runs the real vokarstand under its test hook on
// the display it is given (bench/shell_start.sh provides a private Xvfb).
//
//   shell_start_bench <vokarstand> [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// kB of a "Key:   123 kB" line in a /proc file.
long proc_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  // The key includes its colon. atol skips the blanks after it and stops at the unit, so "VmRSS:
  // 5120 kB" gives 5120. A file that cannot be opened, as when the process has ended, gives 0.
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// Finds direct children only, by reading the parent id of every process in /proc; tree_pss_kb
// recurses to reach the deeper ones.
std::vector<int> children_of(int parent) {
  std::vector<int> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    int pid = std::atoi(e->d_name);
    // Entries that are not processes, such as "meminfo", convert to 0 and are skipped.
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name stands in parentheses and may itself hold blanks or a ')', so only the last
    // one ends it. From "42 (a) b) S 7" the text after it is "S 7": state S, parent 7.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// Proportional set size of a process and all its descendants.
long tree_pss_kb(int pid) {
  // PSS splits shared pages among the processes that map them, so the values can be added up.
  // Adding RSS would count a shared library once per process.
  long total = proc_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
  for (int child : children_of(pid)) total += tree_pss_kb(child);
  return total;
}

// The memory fields and the process count stay 0 until the window was shown. processes counts the
// application and its direct children, while tree_pss_kb covers all descendants.
struct Run {
  double shown_ms = 0;
  long rss_kb = 0;
  long tree_pss_kb = 0;
  int processes = 0;
};

bool one_run(const std::string& app, Run& run) {
  char dir_template[] = "/tmp/vokar-bench.XXXXXX";
  if (!mkdtemp(dir_template)) return false;
  std::string data = dir_template;
  int in[2], out[2];
  // dup2 clears close-on-exec on the copies, so the application keeps just its stdin and stdout.
  // If it inherited the write end of its own stdin, it would never see end of input there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    setenv("VOKARSTAND_DATA_DIR", data.c_str(), 1);
    execl(app.c_str(), app.c_str(), "--test-hook", static_cast<char*>(nullptr));
    // Reached only when execl fails. The exit closes the pipe, so the parent reads end of file and
    // the run counts as not shown.
    _exit(127);
  }
  // The parent must drop the child's ends, or its own copy of the write end would keep read from
  // reporting that the application has gone.
  close(in[0]);
  close(out[1]);
  std::string buffer;
  bool shown = false;
  auto deadline = start + std::chrono::seconds(30);
  while (!shown && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // The clamp matters because a negative timeout makes poll wait without limit.
    if (poll(&p, 1, std::max(left, 0)) <= 0) break;
    char chunk[8192];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    // A read may end in the middle of a line. Only complete lines are taken out, and the rest
    // waits for the next chunk.
    for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      std::string line = buffer.substr(0, nl);
      if (line.find("\"event\":\"window\"") != std::string::npos &&
          line.find("\"label\":\"main\"") != std::string::npos &&
          line.find("\"mapped\":true") != std::string::npos) {
        run.shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        shown = true;
        break;
      }
    }
  }
  if (shown) {
    // Let the page settle (its first commands answered) before reading memory.
    std::string request = "{\"id\":1,\"op\":\"js\",\"code\":\"await new Promise((r) => requestAnimationFrame(() => "
                          "requestAnimationFrame(r))); return 1;\"}\n";
    if (write(in[1], request.data(), request.size()) < 0) shown = false;
    // Waits for the reply to request 1. If none comes within the limit, the memory is read all the
    // same and the run still counts.
    for (auto until = Clock::now() + std::chrono::seconds(10); shown && Clock::now() < until;) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char chunk[8192];
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      if (buffer.find("\"id\":1") != std::string::npos) break;
    }
    // These reads need a live process, so they come before SIGTERM.
    run.rss_kb = proc_kb("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
    run.tree_pss_kb = tree_pss_kb(pid);
    run.processes = 1 + static_cast<int>(children_of(pid).size());
  }
  // The application is stopped and reaped before its data folder is removed, so it cannot write
  // there any more. Its output pipe stays open until then, so that a late write does not meet a
  // broken pipe.
  close(in[1]);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  std::string rm = "rm -rf '" + data + "'";
  if (std::system(rm.c_str()) != 0) return false;
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: shell_start_bench <vokarstand> [runs]\n", stderr);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    Run r;
    if (!one_run(argv[1], r)) {
      std::fprintf(stderr, "run %d: the main window was not shown\n", i + 1);
      return 1;
    }
    results.push_back(r);
  }
  // field picks the value from a Run, so one lambda serves times and sizes. Seven runs give index
  // 3, the fourth smallest.
  auto median = [&](auto field) {
    std::vector<double> v;
    for (const Run& r : results) v.push_back(static_cast<double>(field(r)));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> shown;
  for (const Run& r : results) shown.push_back(r.shown_ms);
  std::sort(shown.begin(), shown.end());
  std::printf("start to main window shown (after app_window_ready), %d runs:\n", runs);
  std::printf("  median %.0f ms, min %.0f ms, max %.0f ms\n", median([](const Run& r) { return r.shown_ms; }),
              shown.front(), shown.back());
  std::printf("memory after start (median):\n");
  std::printf("  UI process RSS        %.1f MB\n", median([](const Run& r) { return r.rss_kb; }) / 1024.0);
  std::printf("  whole tree PSS        %.1f MB (%d processes: UI, web, network)\n",
              median([](const Run& r) { return r.tree_pss_kb; }) / 1024.0, results.front().processes);
  return 0;
}
