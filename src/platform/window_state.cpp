/*
 * Converts window geometry to JSON text and back, and fits a saved geometry to the monitors
 * present now. Loading runs from the file's text through parsing to a check of each entry, where a
 * bad entry is dropped without affecting the others. Saving reads the whole file, replaces one
 * entry and writes everything back, so nothing is held in memory between calls.
 */
#include "platform/window_state.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/json.h"
#include "platform/durable_file.h"
#include "platform/file_text.h"

namespace vokar::platform {

bool window_state_kept(std::string_view label) { return label != "customer-display"; }

namespace {

std::optional<WindowState> read_state(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowState s;
  auto integer = [&](const char* key, int& out) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return false;
    auto v = it->get<int64_t>();
    // The bound makes the cast to int exact and keeps later sums such as x + width far from
    // overflow.
    if (v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
  };
  // A missing flag keeps the default from WindowState, so decorated stays true; a value of the
  // wrong type rejects the whole entry.
  auto flag = [&](const char* key, bool& out) {
    auto it = entry.find(key);
    if (it == entry.end()) return true;  // older files may lack a flag
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  // Sizes must be positive, but x and y may be negative, as on a monitor left of the primary one.
  if (!integer("x", s.x) || !integer("y", s.y) || !integer("width", s.width) ||
      !integer("height", s.height) || s.width <= 0 || s.height <= 0)
    return std::nullopt;
  if (!flag("maximized", s.maximized) || !flag("fullscreen", s.fullscreen) ||
      !flag("decorated", s.decorated))
    return std::nullopt;
  return s;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return states;
  for (auto& [label, entry] : parsed->items()) {
    if (!window_state_kept(label)) continue;
    if (auto s = read_state(entry)) states.emplace(label, *s);
  }
  return states;
}

std::string write_window_states(const WindowStates& states) {
  core::Json root = core::Json::object();
  for (const auto& [label, s] : states) {
    if (!window_state_kept(label)) continue;
    root[label] = core::Json{{"x", s.x},
                             {"y", s.y},
                             {"width", s.width},
                             {"height", s.height},
                             {"maximized", s.maximized},
                             {"fullscreen", s.fullscreen},
                             {"decorated", s.decorated}};
  }
  return core::write_json(root);
}

WindowStates load_window_states(const std::filesystem::path& file) {
  auto text = read_file_text(file);
  if (!text) return {};
  return parse_window_states(*text);
}

Status save_window_state(const std::filesystem::path& file, std::string_view label,
                         const WindowState& state) {
  if (!window_state_kept(label)) return {};
  // A damaged file loads as empty, so this save then replaces it with a file holding just this
  // label.
  WindowStates states = load_window_states(file);
  states.insert_or_assign(std::string(label), state);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
  return replace_file_durably(file, write_window_states(states));
}

Placement place_saved_window(const WindowState& saved, int min_width, int min_height,
                             std::span<const Rect> monitors) {
  Placement p;
  // Raised to the minimum first, so that the overlap test below uses the enlarged size.
  p.width = std::max(saved.width, min_width);
  p.height = std::max(saved.height, min_height);
  // Enough of the window must stay reachable to grab and move it.
  constexpr int kReachable = 48;
  const Rect* area = monitors.empty() ? nullptr : &monitors.front();
  for (const Rect& m : monitors) {
    int left = std::max(saved.x, m.x);
    int right = std::min(saved.x + p.width, m.x + m.width);
    int top = std::max(saved.y, m.y);
    int bottom = std::min(saved.y + p.height, m.y + m.height);
    // The first monitor that passes wins, even if a later one shows more of the window. On a 1920
    // wide monitor at 0, a window saved at x 1900 shows 20 pixels and fails.
    if (right - left >= kReachable && bottom - top >= kReachable && saved.y >= m.y - 8) {
      p.x = saved.x;
      p.y = saved.y;
      area = &m;
      break;
    }
  }
  // Never larger than the monitor it opens on (a window saved on a larger
  // screen, or at another scale), but never below the minimum either.
  if (area) {
    p.width = std::max(std::min(p.width, area->width), min_width);
    p.height = std::max(std::min(p.height, area->height), min_height);
    // And wholly on it: a window that would stick out past an edge (the
    // Total and Pay at the bottom right cut off) is moved in.
    if (p.x && p.y) {
      // Needs the final size from above: x 1000 with width 1280 on a 1920 wide area at 0 becomes
      // 640. The inner max keeps clamp's upper bound from falling below its lower one when the
      // minimum size exceeds the area; the window then starts at the area's edge.
      p.x = std::clamp(*p.x, area->x, std::max(area->x, area->x + area->width - p.width));
      p.y = std::clamp(*p.y, area->y, std::max(area->y, area->y + area->height - p.height));
    }
  }
  return p;
}

}  // namespace vokar::platform
