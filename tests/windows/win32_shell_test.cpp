// The Win32 parts of the Windows shell, under Wine on a private display
// (tests/platform/shell/with_display.sh), with a plain child window standing
// in where the WebView2 view would be: focus after activation, a message box
// and the customer display; the foreground grant; saved geometry across
// scales and work areas; the environment's failure sentences; the web
// view's data folder moving out of the roaming profile; the call queue's
// wake-ups; the executable's icon resource; the process's AppUserModelID.
#include "platform/windows/win32_window.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "platform/windows/app_user_model_id.h"

namespace vokar::platform::win {
namespace {

constexpr wchar_t kFrameClass[] = L"VokarStandTestFrame";

// The shell's rule, as its window procedure applies it: the content (here
// the stand-in child) gets the focus whenever the frame would hold it.
LRESULT CALLBACK frame_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (forwards_focus(msg, wp)) {
    LRESULT result = DefWindowProcW(hwnd, msg, wp, lp);
    if (HWND content = GetWindow(hwnd, GW_CHILD)) SetFocus(content);
    return result;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump() {
  MSG msg;
  for (int round = 0; round < 20; ++round) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

struct Frame {
  HWND frame = nullptr;
  HWND content = nullptr;
  Frame(const wchar_t* title, int x) {
    frame = CreateWindowExW(0, kFrameClass, title, WS_OVERLAPPEDWINDOW, x, 40, 640, 480, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    content = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400, frame, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~Frame() {
    if (frame) DestroyWindow(frame);
  }
};

class Win32Shell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = frame_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kFrameClass;
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&c);
  }
};

// Closes the message box of this thread a moment after it opens.
void CALLBACK close_box(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (HWND box = GetActiveWindow()) PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32Shell, FocusReachesTheContentAfterActivationABoxAndTheDisplay) {
  Frame main(L"main", 20);
  ASSERT_TRUE(main.frame && main.content);
  ShowWindow(main.frame, SW_SHOW);
  SetForegroundWindow(main.frame);
  pump();
  EXPECT_EQ(GetFocus(), main.content) << "at the reveal";

  // Another window in front (Alt+Tab), then the main window again.
  {
    Frame other(L"other", 700);
    ShowWindow(other.frame, SW_SHOW);
    SetForegroundWindow(other.frame);
    pump();
    EXPECT_NE(GetFocus(), main.content);
    SetForegroundWindow(main.frame);
    pump();
    EXPECT_EQ(GetFocus(), main.content) << "after another window was in front";
  }

  // A message box of the main window, answered.
  SetTimer(nullptr, 0, 300, close_box);
  MessageBoxW(main.frame, L"Stand-in box", L"VokarStand", MB_OK);
  pump();
  EXPECT_EQ(GetFocus(), main.content) << "after a message box";

  // The customer display opens full screen, not activated; should anything
  // activate it all the same (this test display's window manager activates
  // every new window, Windows does not), the shell takes the foreground
  // back for the main window, whose page must then hold the focus.
  Frame display(L"Customer display", 300);
  ShowWindow(display.frame, SW_SHOWNOACTIVATE);
  FullScreen full;
  set_full_screen(display.frame, full, true, MonitorFromWindow(display.frame, MONITOR_DEFAULTTOPRIMARY), false);
  pump();
  EXPECT_TRUE(full.on);
  EXPECT_EQ(GetWindowLongW(display.frame, GWL_STYLE) & WS_CAPTION, 0);
  if (GetForegroundWindow() != main.frame) SetForegroundWindow(main.frame);
  pump();
  EXPECT_EQ(GetForegroundWindow(), main.frame);
  EXPECT_EQ(GetFocus(), main.content) << "after the customer display opened";
  set_full_screen(display.frame, full, false, nullptr, false);
  EXPECT_FALSE(full.on);
  EXPECT_NE(GetWindowLongW(display.frame, GWL_STYLE) & WS_CAPTION, 0);
}

TEST_F(Win32Shell, FocusForwardingMessages) {
  EXPECT_TRUE(forwards_focus(WM_SETFOCUS, 0));
  EXPECT_TRUE(forwards_focus(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0)));
  EXPECT_TRUE(forwards_focus(WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0)));
  EXPECT_FALSE(forwards_focus(WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0)));
  EXPECT_FALSE(forwards_focus(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1)));  // minimised
  EXPECT_FALSE(forwards_focus(WM_KILLFOCUS, 0));
}

TEST_F(Win32Shell, ASecondLaunchGrantsTheRunningInstanceTheForeground) {
  Frame running(L"running", 20);
  EXPECT_TRUE(grant_foreground(running.frame));
  EXPECT_FALSE(grant_foreground(nullptr));
}

TEST(Win32Geometry, SavedInLogicalUnitsAndFittedToTheWorkArea) {
  // 150 % scale: a 1500 x 1050 physical window is 1000 x 700 logical.
  WindowState s = logical_state(RECT{100, 50, 1600, 1100}, 144);
  EXPECT_EQ(s, (WindowState{100, 50, 1000, 700, false, false, true}));
  const std::vector<Rect> areas = {{0, 0, 1920, 1040}, {1920, 0, 1280, 760}};
  struct Case {
    WindowState saved;
    UINT dpi;
    bool positioned;
    int width, height;
  };
  const Case cases[] = {
      {{100, 50, 1100, 700}, 144, true, 1650, 1040},   // back at 150 %, fitted to the task bar
      {{100, 50, 1000, 700}, 96, true, 1024, 700},     // the same at 100 %: at least the minimum
      {{2000, 0, 1600, 1000}, 96, true, 1280, 760},    // larger than the second monitor's work area
      {{9000, 0, 2500, 1400}, 96, false, 1920, 1040},  // monitor gone: fitted to the primary one
  };
  for (const Case& c : cases) {
    Placement p = physical_placement(c.saved, 1024, 680, areas, c.dpi);
    EXPECT_EQ(p.x.has_value(), c.positioned) << c.saved.x;
    EXPECT_EQ(p.width, c.width) << c.saved.x << " at " << c.dpi;
    EXPECT_EQ(p.height, c.height) << c.saved.x << " at " << c.dpi;
  }
  // This display's work areas: the primary monitor (the one at 0,0) first.
  auto here = work_areas();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.front().x, 0);
  EXPECT_EQ(here.front().y, 0);
  EXPECT_GT(here.front().width, 0);
  EXPECT_GE(dpi_at(POINT{0, 0}), 96u);
}

TEST(Win32Environment, FailuresAreSentencesAShopCanActOn) {
  const std::filesystem::path folder = L"C:\\Users\\till\\AppData\\Local\\app.vokarstand.pos\\webview2";
  for (HRESULT hr : {E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)}) {
    std::string text = environment_failure_text(hr, folder);
    EXPECT_NE(text.find("cannot use its web view folder C:\\Users\\till\\AppData\\Local\\app.vokarstand.pos\\webview2"),
              std::string::npos)
        << text;
  }
  for (HRESULT hr : {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)})
    EXPECT_EQ(environment_failure_text(hr, folder), kRuntimeMissing);
  EXPECT_TRUE(environment_failure_text(E_OUTOFMEMORY, folder).starts_with("The web view could not be started: "));
}

TEST(Win32Environment, TheWebViewDataMovesOutOfTheRoamingProfileOnce) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path base = std::filesystem::path(temp) / ("vokar-udf-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(base);
  const auto roaming = base / "Roaming" / "app.vokarstand.pos";
  const auto local = base / "Local" / "app.vokarstand.pos";
  std::filesystem::create_directories(roaming / "webview2" / "EBWebView");
  std::ofstream(roaming / "webview2" / "EBWebView" / "Local State") << "kept";
  EXPECT_EQ(web_view_data_folder(roaming, local), local / "webview2");
  EXPECT_FALSE(std::filesystem::exists(roaming / "webview2"));
  {
    std::ifstream moved(local / "webview2" / "EBWebView" / "Local State");
    std::string text;
    moved >> text;
    EXPECT_EQ(text, "kept");
  }
  // Once there, a folder that reappears in the roaming profile stays put.
  std::filesystem::create_directories(roaming / "webview2");
  EXPECT_EQ(web_view_data_folder(roaming, local), local / "webview2");
  EXPECT_TRUE(std::filesystem::exists(roaming / "webview2"));
  // A first start: nothing to move.
  EXPECT_EQ(web_view_data_folder(base / "none", base / "fresh"), base / "fresh" / "webview2");
  std::filesystem::remove_all(base);
}

TEST(Win32Calls, OneWakeUpPerEmptyToBusy) {
  UiCalls calls;
  int ran = 0;
  EXPECT_TRUE(calls.push([&] { ++ran; }));
  EXPECT_FALSE(calls.push([&] { ++ran; }));
  EXPECT_FALSE(calls.push([&] { calls.push([&] { ++ran; }); }));  // queued from a call: run in the same round
  calls.run();
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(calls.push([&] { ++ran; }));
  calls.run();
  EXPECT_EQ(ran, 4);
}

TEST(Win32Executable, CarriesItsIcon) {
  std::wstring exe = L"Z:" + std::filesystem::path(VOKAR_BINARY_DIR "/vokarstand.exe").wstring();
  for (auto& ch : exe)
    if (ch == L'/') ch = L'\\';
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << to_utf8(exe);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
  for (int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(module);
}

// The id is the product's own identifier, the system takes it for the
// process, and where the system reports the process's id (Windows; Wine's
// shell does not) it is that one.
TEST(Win32AppUserModelId, TheProcessTakesTheProductsId) {
  EXPECT_EQ(to_utf8(kAppUserModelId), core::kAppIdentifier);
  ASSERT_EQ(set_app_user_model_id(), S_OK);
  if (auto reported = app_user_model_id()) {
    EXPECT_EQ(*reported, kAppUserModelId);
  }
}

}  // namespace
}  // namespace vokar::platform::win
