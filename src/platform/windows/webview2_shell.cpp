// The Win32 + WebView2 form of the desktop shell (see platform/desktop_shell.h).
//
// One UI thread runs the message loop and owns every window and web view;
// calls from other threads are posted to it through a message-only window.
// Each window ("main", "customer-display") has its own WebView2 controller in
// one shared environment, whose user data lives in the data directory. The
// embedded interface is served on the private origin https://vokar.localhost
// through WebResourceRequested (no request for it leaves the process), with
// the content security policy as a response header. A page reaches the host
// through chrome.webview.postMessage; the window label is the one the view
// was built for, never anything the page says.
//
// WebView2Loader.dll (from the WebView2 SDK, shipped beside the executable)
// is loaded at run time: without it, or without the WebView2 Runtime, the
// program says so in a message box and ends.
#include "platform/desktop_shell.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <EventToken.h>
#include <WebView2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/data_dir.h"
#include "core/json.h"
#include "platform/monitor_choice.h"
#include "platform/web_content.h"
#include "platform/window_state.h"
#include "platform/windows/bridge_script.h"
#include "platform/windows/win_text.h"

// COM interfaces have no virtual destructor by design: objects delete
// themselves in Release().
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vokar::platform {
namespace {

// The same origin in two encodings, which must stay equal: the wide one builds page addresses and
// the request filter, the narrow one is compared in serve() and in the page checks.
constexpr wchar_t kOriginW[] = L"https://vokar.localhost";
constexpr const char* kOrigin = "https://vokar.localhost";
constexpr wchar_t kWindowClass[] = L"VokarStandWindow";
constexpr wchar_t kCallClass[] = L"VokarStandCalls";
// The Local prefix puts the name in the logon session's namespace, so two users signed in to one
// computer can each run the program.
constexpr wchar_t kInstanceMutex[] = L"Local\\app.vokarstand.pos.instance";
constexpr UINT kRunCalls = WM_APP + 1;
constexpr UINT kTrayMessage = WM_APP + 2;
// A second launch tells the running one through WM_COPYDATA with this tag.
constexpr ULONG_PTR kSecondLaunch = 0x564B5354;  // "VKST"
// How long another thread waits for the UI thread to open the customer display.
constexpr auto kWindowCallLimit = std::chrono::seconds(10);
// Dialogs wait for a person, so their limit is far longer than that of a plain window call.
constexpr auto kDialogLimit = std::chrono::hours(8);
constexpr const char* kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

#ifndef VOKAR_DEV_SERVER
#define VOKAR_DEV_SERVER ""
#endif
#ifndef VOKAR_WEBVIEW2_TARGET_VERSION
#define VOKAR_WEBVIEW2_TARGET_VERSION ""
#endif

// --- COM helpers ---------------------------------------------------------------

// An owned COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  // Adds no reference. Use it for pointers that already carry one, such as a new object or a
  // QueryInterface result; use share() for borrowed ones.
  explicit Com(T* p) : p_(p) {}  // takes over a reference
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // Taking the argument by value makes this copy and swap: the old pointer leaves in `o` and is
  // released when `o` goes, and assigning an object to itself is harmless.
  Com& operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  // For pointers lent to a callback: adds a reference of its own, so the object outlives the
  // callback.
  static Com share(T* p) {
    if (p) p->AddRef();
    return Com(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the address for an out parameter. The held reference is released first, since the callee
  // overwrites the pointer without looking at it.
  T** put() {
    *this = Com();
    return &p_;
  }
  // The same object through another interface, or empty.
  template <class U>
  Com<U> query(const IID& iid) const {
    U* out = nullptr;
    // QueryInterface has already added a reference for `out`, so the result takes it over instead
    // of sharing it.
    if (p_ && SUCCEEDED(p_->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return Com<U>(out);
    return Com<U>();
  }

 private:
  T* p_ = nullptr;
};

// A COM callback object around a function (the WebView2 event and completion
// handlers all have one Invoke method).
template <class I, const IID* Iid, class... Args>
class Handler final : public I {
 public:
  // The count starts at one, and that first reference belongs to the creator; make_handler hands
  // it to a Com.
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
      *out = static_cast<I*>(this);
      // COM requires that a pointer handed out here carries its own reference.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because `refs_` is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// The returned Com is often a temporary that lives until the end of the statement. After that the
// handler lives on through the reference WebView2 took when it was registered.
template <class H, class F>
Com<H> make_handler(F fn) {
  return Com<H>(new H(std::move(fn)));
}

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using MessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, &IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                            LPCWSTR>;

// A string the caller frees with CoTaskMemFree.
std::string take_string(LPWSTR text) {
  // The text is copied before it is freed; the pointer must not be used after this call.
  std::string out = win::to_utf8(text);
  if (text) CoTaskMemFree(text);
  return out;
}

// Allocates with CoTaskMemAlloc because the receiver of such a string frees it with CoTaskMemFree.
// Gives null when memory runs out.
LPWSTR com_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  // The extra character copies the terminator along.
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// The environment's options: browser arguments and the SDK's target version.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Each string getter makes a fresh copy that the caller owns. The setters refuse, so the options
  // stay as compiled in.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = com_string(win::to_wide(kBrowserArguments));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    *value = com_string(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    *value = com_string(win::to_wide(VOKAR_WEBVIEW2_TARGET_VERSION));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  // Pages are not signed in with the Windows account of the user.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

// --- WebView2Loader.dll ---------------------------------------------------------

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// A plain copyable record. It does not unload the module when it goes away, so the two function
// pointers stay usable after load_webview2_loader has returned its copy.
struct Loader {
  HMODULE module = nullptr;
  CreateEnvironmentFn create_environment = nullptr;
  RuntimeVersionFn runtime_version = nullptr;
};

// Cuts the file name off the program's path: C:\Apps\pos.exe gives C:\Apps, without a trailing
// separator.
std::wstring executable_folder() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // GetModuleFileNameW returns the full buffer size when the path was cut short and 0 on failure;
  // both lead to an empty result.
  std::wstring p(path, n < std::size(path) ? n : 0);
  auto slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash);
}

// The loader beside the executable (never one found on the search path).
std::optional<Loader> load_webview2_loader() {
  std::wstring path = executable_folder() + L"\\WebView2Loader.dll";
  Loader l;
  l.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!l.module) return std::nullopt;
  l.create_environment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(l.module, "CreateCoreWebView2EnvironmentWithOptions")));
  l.runtime_version = reinterpret_cast<RuntimeVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(l.module, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both entry points are needed: run() first asks for the runtime version and later creates the
  // environment.
  if (!l.create_environment || !l.runtime_version) return std::nullopt;
  return l;
}

// --- Small Win32 helpers -------------------------------------------------------

RECT monitor_rect(HMONITOR monitor) {
  // Zeroed first, so a monitor that has gone away yields an empty rectangle rather than stray
  // values. The size field must be set or the call fails.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  // The whole monitor including the taskbar, as full screen needs it; centring a window uses
  // rcWork instead.
  return info.rcMonitor;
}

// The order is the one Windows enumerates in. The callback cannot capture anything, so the vector
// travels through the LPARAM.
std::vector<HMONITOR> all_monitors() {
  std::vector<HMONITOR> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(m);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Converts a length at 96 dpi to the given dpi, rounding to the nearest pixel: 1024 at 144 dpi
// becomes 1536.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// Falls back to 96 dpi, that is no scaling, for a null or invalid window.
UINT window_dpi(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : 96;
}

std::string message_text(HRESULT hr) { return win::error_text(static_cast<DWORD>(hr)); }

// The text shown when the WebView2 Runtime (or its loader) is missing.
constexpr const char* kRuntimeMissing =
    "VokarStand POS needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
    "Install the WebView2 Runtime from Microsoft (the Evergreen installer at "
    "https://developer.microsoft.com/microsoft-edge/webview2/), then start VokarStand POS again.";
constexpr const char* kLoaderMissing =
    "VokarStand POS cannot start: the file WebView2Loader.dll is missing from its folder.\n\n"
    "Install VokarStand POS again to repair it.";

}  // namespace

// --- The shell -------------------------------------------------------------------

class WebView2Shell final : public DesktopShell {
 public:
  // Builds the security policy text once, for every response serve() sends. Windows, COM and the
  // instance mutex wait until run().
  explicit WebView2Shell(DesktopOptions options)
      : options_(std::move(options)), csp_(content_security_policy(configured_api_servers())) {
    // The address compiled in counts only when the options name none.
    if (options_.dev_server.empty()) options_.dev_server = VOKAR_DEV_SERVER;
  }
  ~WebView2Shell() override {
    // Closing the handle lets the mutex vanish, so the next launch counts as the first one again.
    if (instance_) CloseHandle(instance_);
  }

  // Shell
  void show_main_window() override;
  void set_main_background(Rgb colour) override;
  Expected<CustomerDisplayOpened> open_customer_display() override;
  void close_customer_display() override;
  Status open_external(const std::string& uri) override;
  Status notify(const std::string& title, const std::string& body) override;
  Status quit(int code) override;
  Expected<bool> message_dialog(DialogKind kind, const std::string& title, const std::string& message,
                                bool confirm) override;
  Expected<std::vector<std::string>> file_dialog(const FileDialog& dialog) override;
  // EventSink
  void emit(std::string_view event, std::string payload_json) override;
  // DesktopShell
  void restore_main_geometry(const std::filesystem::path& state_file) override;
  void focus_main_window() override;
  int run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) override;
  void finish(const std::function<void()>& work) override;

 private:
  // One top-level window and its web view. `controller` and `view` stay empty until WebView2 has
  // finished creating them, so code that uses them has to test first. The last three fields belong
  // to set_fullscreen.
  struct Window {
    std::string label;
    HWND hwnd = nullptr;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    bool fullscreen = false;
    RECT before_fullscreen{};
    LONG style_before_fullscreen = 0;
  };

  // Window procedures are static and receive no `this`; they reach the shell through g_shell.
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK call_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  // Runs `fn` on the UI thread (at once when already there).
  void post(std::function<void()> fn);
  template <class T>
  std::optional<T> call(std::function<T()> fn, std::chrono::milliseconds limit);
  // Before run() stores the thread ID it is 0, which matches no thread, so calls made that early
  // are queued.
  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }
  void run_posted();

  bool acquire_instance();
  Window* find_window(std::string_view label);
  Window* find_window(HWND hwnd);
  Window* create_window(const std::string& label, const std::string& title, const std::string& page,
                        int width, int height);
  void attach_web_view(Window* w, const std::string& page);
  void configure_view(Window* w, const std::string& page);
  std::wstring page_uri(const std::string& page) const;
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_message(Window* w, ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(const std::string& label, std::int64_t id, const bridge::Reply& reply);
  void post_json(Window* w, const std::string& json);
  void set_fullscreen(Window* w, bool on, HMONITOR monitor);
  void apply_background(Rgb colour);
  CustomerDisplayOpened open_customer_display_now();
  void on_destroyed(HWND hwnd);
  void save_main_state();
  void track_normal(Window* w);

  DesktopOptions options_;
  std::string csp_;
  bridge::Dispatcher* dispatcher_ = nullptr;
  DesktopHooks hooks_;
  // Set by run() once COM has started. Zero also tells finish() that there is nothing of the
  // window system to shut down.
  DWORD ui_thread_ = 0;
  HWND calls_hwnd_ = nullptr;
  // The mutex handle that marks the running instance; it is kept open until the shell is
  // destroyed.
  HANDLE instance_ = nullptr;
  // Guards `calls_` alone. The windows and their state need no lock because the UI thread is the
  // one that works on them.
  std::mutex calls_mu_;
  std::deque<std::function<void()>> calls_;
  Loader loader_;
  Com<ICoreWebView2Environment> environment_;
  // Windows made before the environment was ready, each with the page it should show. The
  // environment callback in run() works through this list.
  std::vector<std::pair<Window*, std::string>> waiting_for_environment_;
  // Owns the windows. The Window objects keep their address while the map changes, and std::less<>
  // allows a lookup by string_view without building a string.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Empty until restore_main_geometry names the file; without it nothing is saved.
  std::optional<std::filesystem::path> state_file_;
  // What the state file said at start. show_main_window takes the maximised and full-screen state
  // from it.
  std::optional<WindowState> saved_main_;
  // The rectangle to save for the main window, kept up to date by track_normal.
  WindowState main_normal_;
  // Keeps save_main_state from writing the geometry of a window that nobody has seen.
  bool main_shown_once_ = false;
  // Remembered so that a web view created later starts with the current colour.
  Rgb background_ = kMainBackground;
  HBRUSH background_brush_ = nullptr;
  // Must be set before the main window is destroyed, because on_destroyed passes it to
  // PostQuitMessage.
  int exit_code_ = 0;
  bool tray_added_ = false;
};

namespace {
// Set by run() before the first window is created and cleared at the end of finish(). In between
// it lets the static window procedures find the shell.
WebView2Shell* g_shell = nullptr;
}  // namespace

// --- Calls onto the UI thread ------------------------------------------------

void WebView2Shell::post(std::function<void()> fn) {
  // On the UI thread the call runs inside post(), ahead of anything still queued by other threads.
  if (on_ui_thread()) {
    fn();
    return;
  }
  {
    std::lock_guard lock(calls_mu_);
    calls_.push_back(std::move(fn));
  }
  // The message carries no data; it only wakes run_posted, which empties the queue. A later
  // message that finds the queue empty does no harm.
  if (calls_hwnd_) PostMessageW(calls_hwnd_, kRunCalls, 0, 0);
}

// Runs `fn` on the UI thread and blocks for its result, at most `limit`. On a timeout the function
// is not withdrawn and may still run later, so it has to own what it captures; the callers here
// capture copies and the shell itself.
template <class T>
std::optional<T> WebView2Shell::call(std::function<T()> fn, std::chrono::milliseconds limit) {
  // Waiting here would block the very thread that has to run the function.
  if (on_ui_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  // The promise is shared so that it still exists if the function finishes after the waiting
  // thread has given up.
  post([done, fn = std::move(fn)] { done->set_value(fn()); });
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// Takes one call at a time and runs it without the lock, so other threads can queue more
// meanwhile. A call that opens a dialog runs a nested message loop, which may enter this function
// again and carry on with the rest of the queue.
void WebView2Shell::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(calls_mu_);
      if (calls_.empty()) return;
      fn = std::move(calls_.front());
      calls_.pop_front();
    }
    fn();
  }
}

// Procedure of the message-only window, which receives the wake-ups from post() and the notice of
// a second launch.
LRESULT CALLBACK WebView2Shell::call_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunCalls && g_shell) {
    g_shell->run_posted();
    return 0;
  }
  if (msg == WM_COPYDATA && g_shell) {
    // A second launch of the program: its command line and folder are not
    // used; the running window comes to the front.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    // The tag tells our own message from a WM_COPYDATA of some other program. The hook runs on the
    // UI thread while the sending process waits for the answer.
    if (data && data->dwData == kSecondLaunch && g_shell->hooks_.second_launch) g_shell->hooks_.second_launch();
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// --- Single instance -----------------------------------------------------------

bool WebView2Shell::acquire_instance() {
  instance_ = CreateMutexW(nullptr, TRUE, kInstanceMutex);
  // CreateMutexW succeeds even if the mutex exists already; only the last error tells the two
  // cases apart, so no other call may come in between.
  if (instance_ && GetLastError() != ERROR_ALREADY_EXISTS) return true;
  // Another instance runs: hand it this launch and end.
  HWND running = nullptr;
  // Up to 50 tries with 100 ms between them, about five seconds in all.
  for (int attempt = 0; attempt < 50 && !running; ++attempt) {
    // Message-only windows are left out of ordinary searches; HWND_MESSAGE as parent is what makes
    // this one findable.
    running = FindWindowExW(HWND_MESSAGE, nullptr, kCallClass, nullptr);
    if (!running) Sleep(100);  // it may still be starting
  }
  if (running) {
    std::wstring line = GetCommandLineW();
    COPYDATASTRUCT data{};
    data.dwData = kSecondLaunch;
    // The length counts bytes and includes the terminator: a line of 10 characters gives 22.
    data.cbData = static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t));
    data.lpData = line.data();
    DWORD_PTR result = 0;
    // Sent and not posted, because the data has to stay valid while the receiver reads it. The
    // five-second limit and SMTO_ABORTIFHUNG keep this launch from hanging on a stuck instance.
    SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                        &result);
  }
  return false;
}

// --- Windows -------------------------------------------------------------------

WebView2Shell::Window* WebView2Shell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Gives null while CreateWindowExW is still running, since create_window stores the handle and the
// map entry only after it returns.
WebView2Shell::Window* WebView2Shell::find_window(HWND hwnd) {
  for (auto& [label, w] : windows_)
    if (w->hwnd == hwnd) return w.get();
  return nullptr;
}

std::wstring WebView2Shell::page_uri(const std::string& page) const {
  if (!options_.dev_server.empty()) return win::to_wide(options_.dev_server + "/" + page);
  return std::wstring(kOriginW) + L"/" + win::to_wide(page);
}

// Creates a hidden window whose client area has the given size in logical pixels, and starts its
// web view. The caller positions and shows it. Returns null when Windows refuses the window; a
// failed web view is only reported on stderr.
WebView2Shell::Window* WebView2Shell::create_window(const std::string& label, const std::string& title,
                                                    const std::string& page, int width, int height) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = label;
  std::wstring wide_title = win::to_wide(title);
  // No window exists yet to ask, so the system's scale is used. At 120 dpi a client area of 1024
  // by 768 becomes 1280 by 960 pixels.
  UINT dpi = GetDpiForSystem();
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  // Grows the client rectangle by caption and borders, because CreateWindowExW takes the outer
  // size.
  AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  w->hwnd = CreateWindowExW(0, kWindowClass, wide_title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (!w->hwnd) return nullptr;
  // The window must be in the map before its web view is requested, as the completion callback
  // looks it up by label. `w` stays valid: the move hands over ownership, not the object.
  windows_.insert_or_assign(label, std::move(owned));
  attach_web_view(w, page);
  return w;
}

// Creates the view at once or, while there is no environment, puts the window on the waiting list.
// Creation is asynchronous, so on return the window has no view yet.
void WebView2Shell::attach_web_view(Window* w, const std::string& page) {
  if (!environment_) {
    waiting_for_environment_.emplace_back(w, page);
    return;
  }
  // The callback keeps the label and not the pointer, because the window may be destroyed before
  // WebView2 answers.
  const std::string label = w->label;
  auto done = make_handler<ControllerDone>([this, label, page](HRESULT hr, ICoreWebView2Controller* controller) {
    Window* target = find_window(label);
    if (!target) return S_OK;  // closed before its view was ready
    if (FAILED(hr) || !controller) {
      std::fprintf(stderr, "vokarstand: the web view of %s could not be made: %s\n", label.c_str(),
                   message_text(hr).c_str());
      return S_OK;
    }
    // The controller is only lent to the callback; without a reference of our own it would be
    // released afterwards and the view would close.
    target->controller = Com<ICoreWebView2Controller>::share(controller);
    controller->get_CoreWebView2(target->view.put());
    configure_view(target, page);
    return S_OK;
  });
  HRESULT hr = environment_->CreateCoreWebView2Controller(w->hwnd, done.get());
  if (FAILED(hr))
    std::fprintf(stderr, "vokarstand: the web view of %s could not be made: %s\n", label.c_str(),
                 message_text(hr).c_str());
}

// Sets up a finished view. The bridge script, the request filter and the handlers come before
// Navigate at the end, so that the first page already loads through them.
void WebView2Shell::configure_view(Window* w, const std::string& page) {
  ICoreWebView2* view = w->view.get();
  if (!view) return;
  RECT bounds;
  // Size changes that came before the controller existed were not passed on, so the view takes the
  // present client size now.
  GetClientRect(w->hwnd, &bounds);
  w->controller->put_Bounds(bounds);
  // The colour needs a newer interface of the controller; a runtime without it keeps its default
  // background. Alpha 255 makes the colour opaque.
  if (auto c2 = w->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
    c2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, background_.red, background_.green, background_.blue});

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    // Developer tools and the context menu are there only when pages come from a development
    // server.
    settings->put_AreDevToolsEnabled(!options_.dev_server.empty());
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(!options_.dev_server.empty());
    settings->put_IsZoomControlEnabled(FALSE);
  }
  // Registered for each new document and run before the page's own scripts, so the bridge also
  // exists after a reload.
  view->AddScriptToExecuteOnDocumentCreated(win::to_wide(windows_bridge_script()).c_str(),
                                            make_handler<ScriptAdded>([](HRESULT, LPCWSTR) { return S_OK; }).get());

  const std::string label = w->label;
  // Each registration below overwrites this token. It would be needed to remove a handler, which
  // is not done here; the handlers stay for the life of the view.
  EventRegistrationToken token;
  view->add_WebMessageReceived(
      make_handler<MessageReceived>([this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        // Looked up anew for each message, so one that arrives after the window has closed is
        // dropped.
        if (Window* from = find_window(label)) on_message(from, args);
        return S_OK;
      }).get(),
      &token);
  std::wstring filter = std::wstring(kOriginW) + L"/*";
  // WebView2 raises the request event only for addresses that match a filter; without this line
  // serve() would not be called.
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      make_handler<ResourceRequested>([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      }).get(),
      &token);
  // Navigation stays on the interface's own pages; links elsewhere open in
  // the system's browser, so no foreign page ever sees the bridge.
  view->add_NavigationStarting(
      make_handler<NavigationStarting>([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        std::string uri = take_string(raw);
        if (trusted_page(uri, kOrigin, options_.dev_server) || uri == "about:blank") return S_OK;
        // Cancelled first, whatever the address. Web and mail links then go to the system; any
        // other scheme ends here.
        args->put_Cancel(TRUE);
        if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))
          (void)open_external(uri);
        return S_OK;
      }).get(),
      &token);
  view->add_NewWindowRequested(
      make_handler<NewWindowRequested>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        std::string uri = take_string(raw);
        // Marked as handled with no window supplied, so WebView2 opens no popup of its own.
        args->put_Handled(TRUE);
        if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))
          (void)open_external(uri);
        return S_OK;
      }).get(),
      &token);
  // A crashed page leaves a blank window in front of the cashier: load it again.
  view->add_ProcessFailed(
      make_handler<ProcessFailed>([](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        // Only the exit of the render process leads to a reload; other kinds of failure pass
        // without action.
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
            kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
          sender->Reload();
        return S_OK;
      }).get(),
      &token);
  // Loading starts here, after everything the page depends on is in place.
  view->Navigate(page_uri(page).c_str());
}

// --- Serving the embedded interface ------------------------------------------------

void WebView2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  std::string uri = take_string(raw);
  std::optional<std::string> body;
  std::string type;
  // The slash is part of the test: without it a host name that merely begins with our origin would
  // match too.
  if (uri.starts_with(std::string(kOrigin) + "/")) {
    std::string_view path = std::string_view(uri).substr(std::string_view(kOrigin).size());
    if (const EmbeddedFile* file = find_web_file(embedded_web_files(), path)) {
      if (auto bytes = decompress_web_file(*file)) {
        body = std::move(*bytes);
        type = media_type(file->path);
      } else {
        std::fprintf(stderr, "vokarstand: %s\n", bytes.error().c_str());
      }
    }
  }
  int status = 200;
  const wchar_t* reason = L"OK";
  // An unknown path and a file that failed to decompress end the same way; the second is also
  // reported on stderr.
  if (!body) {
    status = 404;
    reason = L"Not Found";
    body = "Not found";
    type = "text/plain; charset=utf-8";
  }
  // SHCreateMemStream copies the bytes, so `body` may go away while WebView2 is still reading.
  Com<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                        static_cast<UINT>(body->size())));
  // Header lines are separated by CR LF. The policy goes out with the 404 answer as well.
  std::wstring headers = win::to_wide("Content-Type: " + type + "\r\nContent-Security-Policy: " + csp_ +
                                      "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff");
  Com<ICoreWebView2WebResourceResponse> response;
  if (environment_ &&
      SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(),
                                                        response.put())))
    args->put_Response(response.get());
}

// --- The bridge -------------------------------------------------------------------

void WebView2Shell::post_json(Window* w, const std::string& json) {
  // Accepts null, so callers can pass the result of find_window directly. A message for a closed
  // window or an unfinished view is dropped.
  if (w && w->view) w->view->PostWebMessageAsJson(win::to_wide(json).c_str());
}

// Sends a page the result of its command, in the form {"reply":7,"ok":true,"value":...} for id 7.
// `reply.json` is inserted as it stands and so must already be valid JSON. May be called from
// another thread.
void WebView2Shell::answer(const std::string& label, std::int64_t id, const bridge::Reply& reply) {
  std::string json = "{\"reply\":" + core::write_json(core::Json(id)) + ",\"ok\":" + (reply.ok ? "true" : "false") +
                     ",\"value\":" + reply.json + "}";
  // The window is looked up when the call runs on the UI thread; it may have closed while the
  // command was at work.
  post([this, label, json = std::move(json)] { post_json(find_window(label), json); });
}

// Turns a message from a page into a command for the dispatcher. Messages without a whole-number
// id are dropped, since no answer could be matched to them; later errors are answered under that
// id.
void WebView2Shell::on_message(Window* w, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  // The address of the document that sent the message, as WebView2 reports it; it is checked below
  // before anything is dispatched.
  args->get_Source(&raw_source);
  std::string source = take_string(raw_source);
  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return;  // not from the bridge script
  auto parsed = core::parse_json(take_string(raw));
  if (!parsed || !parsed->is_object()) return;
  auto id = parsed->find("id");
  if (id == parsed->end() || !id->is_number_integer()) return;
  const auto reply_id = id->get<std::int64_t>();
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) {
    answer(w->label, reply_id, bridge::fail_text("a bridge message needs a command name"));
    return;
  }
  bridge::Invocation invocation;
  invocation.command = cmd->get<std::string>();
  // Arguments are optional; without them the invocation keeps its default.
  if (auto a = parsed->find("args"); a != parsed->end()) invocation.args = std::move(*a);
  invocation.window = w->label;
  // Only the interface's own pages speak for a window.
  if (!dispatcher_ || !trusted_page(source, kOrigin, options_.dev_server)) {
    answer(w->label, reply_id, bridge::fail_text("Command " + invocation.command + " not allowed by ACL"));
    return;
  }
  // The callback holds a copy of the label and not `w`, because the reply may come after the
  // window is gone.
  dispatcher_->dispatch(std::move(invocation), [this, label = w->label, reply_id](bridge::Reply result) {
    answer(label, reply_id, result);
  });
}

void WebView2Shell::emit(std::string_view event, std::string payload_json) {
  // `payload_json` is inserted unchanged and must be valid JSON; the event name is escaped by
  // write_json.
  std::string json =
      "{\"event\":" + core::write_json(core::Json(std::string(event))) + ",\"payload\":" + payload_json + "}";
  post([this, json = std::move(json)] {
    // Goes to each open window; those without a finished view miss the event, as it is not kept
    // for later.
    for (auto& [label, w] : windows_) post_json(w.get(), json);
  });
}

// --- Window state, reveal, background ---------------------------------------------

void WebView2Shell::track_normal(Window* w) {
  // Leaves the stored rectangle alone while the main window is hidden, minimised, maximised or
  // marked as full screen. A minimised window, for instance, reports a position that is useless
  // for restoring.
  if (w->label != "main" || w->fullscreen || !IsWindowVisible(w->hwnd) || IsIconic(w->hwnd) || IsZoomed(w->hwnd))
    return;
  RECT r;
  GetWindowRect(w->hwnd, &r);
  main_normal_.x = r.left;
  main_normal_.y = r.top;
  main_normal_.width = r.right - r.left;
  main_normal_.height = r.bottom - r.top;
}

// Called while the main window is being destroyed, when its handle and map entry still exist. Does
// nothing without a state file or if the window was never shown.
void WebView2Shell::save_main_state() {
  Window* w = find_window("main");
  if (!w || !state_file_ || !main_shown_once_) return;
  // The last size and position while neither maximised nor full screen, in
  // screen coordinates as SetWindowPos takes them back.
  WindowState s = main_normal_;
  // No rectangle has been recorded, so the present one has to do.
  if (s.width <= 0 || s.height <= 0) {
    RECT r;
    GetWindowRect(w->hwnd, &r);
    s.x = r.left;
    s.y = r.top;
    s.width = r.right - r.left;
    s.height = r.bottom - r.top;
  }
  s.maximized = IsZoomed(w->hwnd) != FALSE;
  s.fullscreen = w->fullscreen;
  // Full screen strips the caption from the live style, so the question is then answered from the
  // style kept before the switch.
  s.decorated = w->fullscreen ? (w->style_before_fullscreen & WS_CAPTION) != 0
                              : (GetWindowLongW(w->hwnd, GWL_STYLE) & WS_CAPTION) != 0;
  if (auto saved = save_window_state(*state_file_, "main", s); !saved)
    std::fprintf(stderr, "vokarstand: window state not saved: %s\n", saved.error().c_str());
}

// Applies the saved size and position and remembers the file for saving at the end. It does not
// show the window; the maximised and full-screen states wait in `saved_main_` for
// show_main_window.
void WebView2Shell::restore_main_geometry(const std::filesystem::path& state_file) {
  post([this, state_file] {
    // Stored before the early returns, so a first start without saved state still writes one when
    // it closes.
    state_file_ = state_file;
    Window* w = find_window("main");
    if (!w) return;
    auto states = load_window_states(state_file);
    auto it = states.find("main");
    if (it == states.end()) return;
    saved_main_ = it->second;
    std::vector<Rect> monitors;
    for (HMONITOR m : all_monitors()) {
      RECT r = monitor_rect(m);
      // Converts edges to position and size: a monitor from 1920,0 to 3840,1080 becomes 1920, 0,
      // 1920, 1080.
      monitors.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    UINT dpi = window_dpi(w->hwnd);
    // The minimum size is scaled to the window's dpi, because saved sizes and monitor rectangles
    // are in physical pixels.
    Placement p = place_saved_window(it->second, scaled(kMainMinWidth, dpi), scaled(kMainMinHeight, dpi), monitors);
    // Without a usable position SWP_NOMOVE is set, and the zeros passed for x and y below are
    // ignored.
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (p.x && p.y ? 0 : SWP_NOMOVE);
    SetWindowPos(w->hwnd, nullptr, p.x.value_or(0), p.y.value_or(0), p.width, p.height, flags);
    if (!it->second.decorated) {
      LONG style = GetWindowLongW(w->hwnd, GWL_STYLE);
      SetWindowLongW(w->hwnd, GWL_STYLE, style & ~static_cast<LONG>(WS_CAPTION | WS_THICKFRAME));
    }
    // While the window is hidden track_normal ignores the move above, so the rectangle is recorded
    // here by hand. Otherwise a window shown maximised at once would have no normal size to save.
    main_normal_ = WindowState{p.x.value_or(0), p.y.value_or(0), p.width, p.height, false, false, true};
  });
}

void WebView2Shell::show_main_window() {
  post([this] {
    Window* w = find_window("main");
    if (!w) return;
    // Maximising comes first and full screen second, so that leaving full screen returns to the
    // maximised style and rectangle.
    ShowWindow(w->hwnd, saved_main_ && saved_main_->maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    if (saved_main_ && saved_main_->fullscreen) set_fullscreen(w, true, MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST));
    // From now on closing the window saves its state.
    main_shown_once_ = true;
    SetForegroundWindow(w->hwnd);
    // Puts the keyboard focus into the page; the window alone would keep it. The controller may
    // not exist yet at this point.
    if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  });
}

void WebView2Shell::focus_main_window() {
  post([this] {
    Window* w = find_window("main");
    // A window that has not been revealed yet stays hidden, even when a second launch asks for it.
    if (!w || !IsWindowVisible(w->hwnd)) return;
    if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
    SetForegroundWindow(w->hwnd);
    if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  });
}

// Switches by swapping the window style and rectangle. `monitor` matters only when switching on;
// switching off goes back to the stored rectangle.
void WebView2Shell::set_fullscreen(Window* w, bool on, HMONITOR monitor) {
  // A second call with the same value must not get further, or it would store the full-screen
  // style as the one to return to.
  if (on == w->fullscreen) return;
  if (on) {
    w->style_before_fullscreen = GetWindowLongW(w->hwnd, GWL_STYLE);
    GetWindowRect(w->hwnd, &w->before_fullscreen);
    RECT r = monitor_rect(monitor);
    // Removes caption, frame and system buttons but keeps the other bits, among them WS_VISIBLE.
    DWORD style = (static_cast<DWORD>(w->style_before_fullscreen) & ~static_cast<DWORD>(WS_OVERLAPPEDWINDOW)) |
                  static_cast<DWORD>(WS_POPUP);
    SetWindowLongW(w->hwnd, GWL_STYLE, static_cast<LONG>(style));
    // SWP_FRAMECHANGED makes Windows recompute the frame; without it the changed style would not
    // take full effect.
    SetWindowPos(w->hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    // The old style goes back first, so that the stored outer rectangle is applied to a window
    // with its frame.
    SetWindowLongW(w->hwnd, GWL_STYLE, w->style_before_fullscreen);
    const RECT& r = w->before_fullscreen;
    SetWindowPos(w->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  w->fullscreen = on;
}

void WebView2Shell::set_main_background(Rgb colour) {
  post([this, colour] { apply_background(colour); });
}

void WebView2Shell::apply_background(Rgb c) {
  Window* w = find_window("main");
  if (!w) return;
  // The new brush is made before the old one is deleted, so WM_ERASEBKGND has a valid brush even
  // if this fails.
  HBRUSH brush = CreateSolidBrush(RGB(c.red, c.green, c.blue));
  if (!brush) return;  // the web view keeps its colour when the window's could not be set
  if (background_brush_) DeleteObject(background_brush_);
  background_brush_ = brush;
  // Kept for configure_view, which colours views created after this call.
  background_ = c;
  // Asks for a repaint with erasing, which brings the new brush into use through window_proc.
  InvalidateRect(w->hwnd, nullptr, TRUE);
  if (w->controller)
    if (auto c2 = w->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, c.red, c.green, c.blue});
}

// --- Customer display ----------------------------------------------------------

Expected<CustomerDisplayOpened> WebView2Shell::open_customer_display() {
  // The work runs on the UI thread. In the result the first value tells whether a monitor was
  // chosen for the display in this call, the second whether the window was open already.
  auto opened = call<Expected<CustomerDisplayOpened>>(
      [this]() -> Expected<CustomerDisplayOpened> {
        // An open display is only restored and shown again; its monitor and full-screen state stay
        // as they are.
        if (Window* d = find_window("customer-display")) {
          if (IsIconic(d->hwnd)) ShowWindow(d->hwnd, SW_RESTORE);
          ShowWindow(d->hwnd, SW_SHOW);
          return CustomerDisplayOpened{false, true};
        }
        Window* main = find_window("main");
        // Left empty while the main window is hidden or on no monitor; the choice below then has
        // to do without it.
        std::optional<MonitorOrigin> main_origin;
        if (main && IsWindowVisible(main->hwnd)) {
          if (HMONITOR m = MonitorFromWindow(main->hwnd, MONITOR_DEFAULTTONULL)) {
            RECT r = monitor_rect(m);
            main_origin = MonitorOrigin{r.left, r.top};
          }
        }
        std::vector<HMONITOR> monitors = all_monitors();
        // Filled in the same order as `monitors`, so the chosen index is valid for both lists.
        std::vector<MonitorOrigin> origins;
        for (HMONITOR m : monitors) {
          RECT r = monitor_rect(m);
          origins.push_back({r.left, r.top});
        }
        auto target = choose_customer_display_monitor(main_origin, origins);
        Window* d = create_window("customer-display", kCustomerDisplayTitle, kCustomerDisplayPage, 1024, 768);
        if (!d) return unexpected(win::error_text(GetLastError()));
        if (target) {
          const MonitorOrigin& at = origins[*target];
          // Moved while still hidden, so that it first appears on the chosen monitor.
          if (!SetWindowPos(d->hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return unexpected(win::error_text(GetLastError()));
          // Shown without activation, so the keyboard focus stays where it is.
          ShowWindow(d->hwnd, SW_SHOWNOACTIVATE);
          set_fullscreen(d, true, monitors[*target]);
        } else {
          // No monitor was chosen: the display becomes an ordinary window, centred on the main
          // window's monitor or, without a main window, on the primary one.
          RECT r;
          GetWindowRect(d->hwnd, &r);
          HMONITOR m = main ? MonitorFromWindow(main->hwnd, MONITOR_DEFAULTTOPRIMARY)
                            : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (GetMonitorInfoW(m, &info)) {
            const RECT& area = info.rcWork;
            // Centres in the area free of the taskbar: with a left edge of 0, a width of 1920 and
            // a window 1040 wide, x is (1920 - 1040) / 2 = 440.
            int x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
            int y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
            SetWindowPos(d->hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          }
          ShowWindow(d->hwnd, SW_SHOWNOACTIVATE);
        }
        // The cashier goes on typing in the main window.
        if (main && IsWindowVisible(main->hwnd)) SetForegroundWindow(main->hwnd);
        return CustomerDisplayOpened{target.has_value(), false};
      },
      kWindowCallLimit);
  // Empty means the time ran out. An error from opening the window sits inside the value and is
  // passed on below.
  if (!opened) return unexpected(std::string("The window system did not answer in time."));
  return *opened;
}

void WebView2Shell::close_customer_display() {
  post([this] {
    // Only the handle is destroyed here; WM_DESTROY leads to on_destroyed, which closes the view
    // and removes the entry.
    if (Window* d = find_window("customer-display")) DestroyWindow(d->hwnd);
  });
}

// --- Facilities ------------------------------------------------------------------

Status WebView2Shell::open_external(const std::string& uri) {
  // Runs on the calling thread. The scheme is not examined here; the handlers in configure_view
  // pass on only web and mail addresses.
  std::wstring wide = win::to_wide(uri);
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success by a value above 32; smaller values are error codes.
  if (result > 32) return {};
  return unexpected("The link could not be opened: " + win::error_text(GetLastError()) + ".");
}

Status WebView2Shell::notify(const std::string& title, const std::string& body) {
  // Queued and not waited for, so the success returned below says nothing about whether the
  // notification appeared.
  post([this, title, body] {
    Window* main = find_window("main");
    if (!main) return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = main->hwnd;
    // Window handle and this number together identify the icon; on_destroyed uses the same pair to
    // remove it.
    data.uID = 1;
    // A notification needs a tray icon to hang on. It is added with the first one and then reused;
    // if adding fails, the next notification tries again.
    if (!tray_added_) {
      data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
      data.uCallbackMessage = kTrayMessage;
      data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
      // The structure is zeroed and one character is left free, so a text cut at the limit still
      // ends with a terminator.
      wcsncpy(data.szTip, win::to_wide(kMainWindowTitle).c_str(), std::size(data.szTip) - 1);
      tray_added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    }
    data.uFlags = NIF_INFO;
    wcsncpy(data.szInfoTitle, win::to_wide(title).c_str(), std::size(data.szInfoTitle) - 1);
    wcsncpy(data.szInfo, win::to_wide(body).c_str(), std::size(data.szInfo) - 1);
    data.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
  });
  return {};
}

// Ends the program through the main window, so that its state is saved and the customer display
// closes too. The message loop is stopped directly only when there is no main window.
Status WebView2Shell::quit(int code) {
  post([this, code] {
    exit_code_ = code;
    if (Window* main = find_window("main")) DestroyWindow(main->hwnd);
    else PostQuitMessage(code);
  });
  return {};
}

Expected<bool> WebView2Shell::message_dialog(DialogKind kind, const std::string& title, const std::string& message,
                                             bool confirm) {
  // MessageBoxW runs a message loop of its own, so the UI thread goes on serving other windows and
  // posted calls while the box is open.
  auto answer = call<bool>(
      [this, kind, title, message, confirm] {
        Window* main = find_window("main");
        // The question icon appears only for a confirmation that is neither an error nor a
        // warning; those two keep their icons in either form.
        UINT flags = (confirm ? MB_OKCANCEL : MB_OK) |
                     (kind == DialogKind::kError     ? MB_ICONERROR
                      : kind == DialogKind::kWarning ? MB_ICONWARNING
                      : confirm                      ? MB_ICONQUESTION
                                                     : MB_ICONINFORMATION);
        std::wstring caption = win::to_wide(title.empty() ? core::kProductName : title);
        int chosen = MessageBoxW(main ? main->hwnd : nullptr, win::to_wide(message).c_str(), caption.c_str(), flags);
        // In a confirmation, Cancel and closing the box both give false.
        return chosen == IDOK;
      },
      kDialogLimit);
  if (!answer) return unexpected(std::string("The dialog was not answered."));
  return *answer;
}

// Shows an open, save or folder dialog and waits for it. Cancelling is not an error: it gives an
// empty list.
Expected<std::vector<std::string>> WebView2Shell::file_dialog(const FileDialog& d) {
  auto answer = call<Expected<std::vector<std::string>>>(
      [this, d]() -> Expected<std::vector<std::string>> {
        Window* main = find_window("main");
        Com<IFileDialog> dialog;
        // IFileDialog is the common base of the open and the save interface, so one pointer serves
        // for both kinds.
        HRESULT hr = CoCreateInstance(d.save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                      CLSCTX_INPROC_SERVER, d.save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put()));
        if (FAILED(hr)) return unexpected("The file dialog could not be shown: " + message_text(hr) + ".");
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // Restricts the choice to items with a real file path, which the reading of the results
        // below relies on.
        options |= FOS_FORCEFILESYSTEM;
        if (d.save) options |= FOS_OVERWRITEPROMPT;
        if (!d.save && d.multiple) options |= FOS_ALLOWMULTISELECT;
        if (!d.save && d.directory) options |= FOS_PICKFOLDERS;
        dialog->SetOptions(options);
        if (!d.title.empty()) dialog->SetTitle(win::to_wide(d.title).c_str());
        if (d.save && !d.default_name.empty()) dialog->SetFileName(win::to_wide(d.default_name).c_str());
        // The strings have to stay in place while `specs` points into them, so both lists are
        // completed before the first pointer is taken.
        std::vector<std::wstring> names, patterns;
        for (const FileFilter& f : d.filters) {
          std::wstring pattern;
          // The extensions csv and txt become "*.csv;*.txt"; a filter without extensions gets
          // "*.*".
          for (const std::string& extension : f.extensions)
            pattern += (pattern.empty() ? L"*." : L";*.") + win::to_wide(extension);
          names.push_back(win::to_wide(f.name));
          patterns.push_back(pattern.empty() ? L"*.*" : pattern);
        }
        std::vector<COMDLG_FILTERSPEC> specs;
        for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
        if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

        std::vector<std::string> paths;
        hr = dialog->Show(main ? main->hwnd : nullptr);
        // Show reports a cancelled dialog as a failure code, so this test must come before the
        // general one.
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return paths;
        if (FAILED(hr)) return unexpected("The file dialog could not be shown: " + message_text(hr) + ".");
        auto add = [&](IShellItem* item) {
          // An item without a file system path is left out of the list.
          LPWSTR path = nullptr;
          if (item && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) paths.push_back(take_string(path));
        };
        // The open dialog may return several items and is read through GetResults; a save dialog
        // has exactly one.
        if (auto open = dialog.query<IFileOpenDialog>(IID_IFileOpenDialog); open && !d.save) {
          Com<IShellItemArray> items;
          if (SUCCEEDED(open->GetResults(items.put())) && items) {
            DWORD count = 0;
            items->GetCount(&count);
            for (DWORD i = 0; i < count; ++i) {
              Com<IShellItem> item;
              if (SUCCEEDED(items->GetItemAt(i, item.put()))) add(item.get());
            }
          }
        } else {
          Com<IShellItem> item;
          if (SUCCEEDED(dialog->GetResult(item.put()))) add(item.get());
        }
        return paths;
      },
      kDialogLimit);
  if (!answer) return unexpected(std::string("The dialog was not answered."));
  return *answer;
}

// --- Window procedure and event loop -----------------------------------------------

LRESULT CALLBACK WebView2Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WebView2Shell* shell = g_shell;
  // Null for messages Windows sends while CreateWindowExW is still running, and after the entry
  // has been erased. The cases below therefore test it.
  Window* w = shell ? shell->find_window(hwnd) : nullptr;
  switch (msg) {
    case WM_SIZE:
      if (w && w->controller) {
        RECT bounds;
        GetClientRect(hwnd, &bounds);
        // The web view does not follow its parent by itself; it has to be given the new client
        // area.
        w->controller->put_Bounds(bounds);
      }
      if (w) shell->track_normal(w);
      break;
    case WM_MOVE:
      if (w) shell->track_normal(w);
      break;
    case WM_GETMINMAXINFO:
      if (w && w->label == "main") {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        UINT dpi = window_dpi(hwnd);
        RECT r{0, 0, scaled(kMainMinWidth, dpi), scaled(kMainMinHeight, dpi)};
        // The minimum is meant for the client area, while Windows wants the outer size, so the
        // frame of the present style is added.
        AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE, 0, dpi);
        info->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Paints the chosen colour until the web view covers the window. Returning 1 tells Windows
      // that the background is done.
      if (w && w->label == "main" && shell->background_brush_) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, shell->background_brush_);
        return 1;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: take the size Windows suggests.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_QUERYENDSESSION:
      // Agrees to the end of the session; closing waits for WM_ENDSESSION, because another program
      // may still refuse.
      return TRUE;
    case WM_ENDSESSION:
      // Windows is shutting down: close as the user would, so the window
      // state is saved and the workers finish.
      if (wp && w && w->label == "main") DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The handle is still valid during WM_DESTROY, so state can be read from the window there.
      if (shell) shell->on_destroyed(hwnd);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Cleans up after any window that is being destroyed. For the main window it also saves the state,
// removes the tray icon, destroys the other windows and ends the message loop.
void WebView2Shell::on_destroyed(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) return;
  // Copied, because erasing the map entry destroys the Window and its label.
  std::string label = w->label;
  if (w->controller) w->controller->Close();
  if (label == "main") {
    // Has to come before the entry is erased, since it finds the main window through the map.
    save_main_state();
    if (tray_added_) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = hwnd;
      data.uID = 1;
      Shell_NotifyIconW(NIM_DELETE, &data);
      tray_added_ = false;
    }
    // The customer display (and anything else) ends with the main window.
    std::vector<HWND> others;
    // The handles are collected first: DestroyWindow comes back into this function, which erases
    // from `windows_` and would break a loop over it.
    for (auto& [other, entry] : windows_)
      if (other != "main") others.push_back(entry->hwnd);
    for (HWND other : others) DestroyWindow(other);
    windows_.erase(label);
    PostQuitMessage(exit_code_);
    return;
  }
  windows_.erase(label);
}

// Runs the program's user interface and returns its exit code: 0 when another instance is running
// already, 3 when the loader or the runtime is missing, 1 when start-up fails, otherwise the code
// given to quit(). Blocks until the main window is gone.
int WebView2Shell::run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) {
  // Has to be set before the first window is created, message boxes included, because the setting
  // cannot be changed freely afterwards.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (!acquire_instance()) {
    std::fprintf(stderr, "vokarstand: %s is already running.\n", core::kProductName);
    return 0;
  }
  auto loader = load_webview2_loader();
  const std::wstring caption = win::to_wide(kMainWindowTitle);
  if (!loader) {
    std::fprintf(stderr, "vokarstand: %s\n", kLoaderMissing);
    MessageBoxW(nullptr, win::to_wide(kLoaderMissing).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    return 3;
  }
  loader_ = *loader;
  LPWSTR version = nullptr;
  // Only asks for the version of an installed runtime. Doing this before anything else is set up
  // lets the program explain what is missing and simply return.
  HRESULT hr = loader_.runtime_version(nullptr, &version);
  std::string runtime = take_string(version);
  if (FAILED(hr) || runtime.empty()) {
    std::fprintf(stderr, "vokarstand: %s\n", kRuntimeMissing);
    MessageBoxW(nullptr, win::to_wide(kRuntimeMissing).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    return 3;
  }

  // WebView2 and the file dialogs both need a single-threaded apartment with a message loop on
  // this thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fputs("vokarstand: COM could not be started on the window thread.\n", stderr);
    return 1;
  }
  // From here post() and call() run work from this thread directly and queue the rest.
  ui_thread_ = GetCurrentThreadId();
  dispatcher_ = &dispatcher;
  hooks_ = std::move(hooks);
  // Must be set before the first window is created, because the window procedures look for the
  // shell here.
  g_shell = this;

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebView2Shell::window_proc;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  WNDCLASSEXW call_class{};
  call_class.cbSize = sizeof call_class;
  call_class.lpfnWndProc = &WebView2Shell::call_proc;
  call_class.hInstance = module;
  call_class.lpszClassName = kCallClass;
  RegisterClassExW(&call_class);
  // A child of HWND_MESSAGE is never shown and gets no broadcasts. Once it exists, other threads
  // can wake this one and a second launch can find it.
  calls_hwnd_ = CreateWindowExW(0, kCallClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);

  // The web views' own data (local storage, caches) beside the host's files.
  std::wstring user_data;
  if (auto dir = core::data_dir()) user_data = (*dir / "webview2").wstring();
  auto options = Com<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
  // Called on this thread out of the message loop, so after run() has got as far as that loop. On
  // failure it ends the program through the main window.
  auto environment_done =
      make_handler<EnvironmentDone>([this](HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || !environment) {
          std::string text = "The web view could not be started: " + message_text(result);
          std::fprintf(stderr, "vokarstand: %s\n", text.c_str());
          MessageBoxW(nullptr, win::to_wide(text).c_str(), win::to_wide(kMainWindowTitle).c_str(),
                      MB_OK | MB_ICONERROR);
          // Set first, as destroying the main window passes this code on to the end of the loop.
          exit_code_ = 1;
          if (Window* main = find_window("main")) DestroyWindow(main->hwnd);
          return S_OK;
        }
        environment_ = Com<ICoreWebView2Environment>::share(environment);
        auto waiting = std::move(waiting_for_environment_);
        for (auto& [w, page] : waiting)
          if (find_window(w->label) == w) attach_web_view(w, page);
        return S_OK;
      });

  // The main window exists (hidden) before the setup hook runs; its web view
  // follows once the environment is ready.
  Window* main = create_window("main", kMainWindowTitle, "index.html", kMainWidth, kMainHeight);
  if (!main) {
    std::fprintf(stderr, "vokarstand: the main window could not be made: %s\n",
                 win::error_text(GetLastError()).c_str());
    CoUninitialize();
    return 1;
  }
  apply_background(kMainBackground);
  // Runs on the UI thread with the main window in place, so shell calls made by the hook, such as
  // restore_main_geometry, take effect at once.
  if (hooks_.setup) {
    if (auto setup = hooks_.setup(); !setup) {
      std::fprintf(stderr, "vokarstand: setup failed: %s\n", setup.error().c_str());
      DestroyWindow(main->hwnd);
      CoUninitialize();
      return 1;
    }
  }
  // Returns at once; the result goes to `environment_done`. The first null selects the installed
  // runtime, a null data folder the loader's default place.
  hr = loader_.create_environment(nullptr, user_data.empty() ? nullptr : user_data.c_str(), options.get(),
                                  environment_done.get());
  if (FAILED(hr)) {
    std::string text = "The web view could not be started: " + message_text(hr);
    std::fprintf(stderr, "vokarstand: %s\n", text.c_str());
    MessageBoxW(nullptr, win::to_wide(text).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    DestroyWindow(main->hwnd);
    CoUninitialize();
    return 1;
  }

  MSG msg;
  // Zero is WM_QUIT and -1 an error; the comparison ends the loop for both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // A code set by quit() or by a failed start wins; otherwise the one carried by WM_QUIT is used.
  return exit_code_ != 0 ? exit_code_ : static_cast<int>(msg.wParam);
}

// Runs the closing work and then takes down what run() set up. Must be called on the thread that
// called run(), since windows and COM are bound to it.
void WebView2Shell::finish(const std::function<void()>& work) {
  // run() did not get as far as the window system, so there is nothing to serve and nothing to
  // take down.
  if (!ui_thread_) {
    work();
    return;
  }
  // The workers may still call into the windows while they stop: keep
  // answering those calls here until `work` is done.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // On a thread of its own, because the work may wait for workers that are themselves blocked in
  // call() until this thread answers.
  std::thread worker([&] {
    work();
    SetEvent(done);
  });
  // Wakes either when the work is done or when messages arrive; with FALSE one of the two is
  // enough.
  while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    // Empties the queue completely, because the wait above reports only new input and would sleep
    // over messages left behind.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  worker.join();
  CloseHandle(done);
  // Runs calls that were queued but whose wake-up was not processed any more.
  run_posted();
  // COM objects have to be released before CoUninitialize below.
  environment_ = Com<ICoreWebView2Environment>();
  if (calls_hwnd_) DestroyWindow(calls_hwnd_);
  // With the handle cleared, post() only queues and sends no message to a destroyed window.
  calls_hwnd_ = nullptr;
  g_shell = nullptr;
  CoUninitialize();
}

// Creates just the object; windows appear in run().
std::unique_ptr<DesktopShell> make_desktop_shell(DesktopOptions options) {
  return std::make_unique<WebView2Shell>(std::move(options));
}

}  // namespace vokar::platform
