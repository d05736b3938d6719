/*
 * Prepares what is needed before a WebView2 environment can be created. The loader DLL is taken
 * from the executable's own folder and three of its functions are looked up; the resulting Loader
 * then serves to ask for the installed runtime's version and compare it with the build's target
 * version. The loader must therefore be loaded before the runtime is checked. The options object
 * is a small COM object with fixed answers, and it uses the same target version as the check.
 */
#include "platform/windows/webview2_environment.h"

#include "platform/windows/win32_window.h"

namespace vokar::platform {
namespace {

// One command line for the browser process: the first switch turns off the listed features, the
// second lets media start without a click or key press.
constexpr const char* kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

#ifndef VOKAR_WEBVIEW2_TARGET_VERSION
#define VOKAR_WEBVIEW2_TARGET_VERSION ""
#endif

// The environment's options: browser arguments and the SDK's target version.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Any other interface is refused, so a caller asking for newer option interfaces sees that
    // they are not offered.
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
  // Each call allocates a new copy, which the caller frees with CoTaskMemFree; a shared or static
  // buffer would break that contract.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = com_string(win::to_wide(kBrowserArguments));
    return S_OK;
  }
  // The options are fixed when the program is built, so the setters refuse instead of silently
  // ignoring a value.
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
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

std::wstring executable_folder() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // A result as long as the buffer means the path was cut off; it is then treated as empty rather
  // than used in part.
  std::wstring p(path, n < std::size(path) ? n : 0);
  auto slash = p.find_last_of(L"\\/");
  // Cuts at the last separator without keeping it: "C:\App\pos.exe" gives "C:\App". The caller
  // adds the backslash.
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash);
}

}  // namespace

std::optional<Loader> load_webview2_loader() {
  std::wstring path = executable_folder() + L"\\WebView2Loader.dll";
  Loader l;
  // With this flag Windows looks for the DLL's own dependencies in the DLL's folder instead of the
  // executable's search order; it is meant for full paths.
  l.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!l.module) return std::nullopt;
  l.create_environment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(l.module, "CreateCoreWebView2EnvironmentWithOptions")));
  l.runtime_version = reinterpret_cast<RuntimeVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(l.module, "GetAvailableCoreWebView2BrowserVersionString")));
  l.compare_versions = reinterpret_cast<CompareVersionsFn>(
      reinterpret_cast<void*>(GetProcAddress(l.module, "CompareBrowserVersions")));
  // All three functions or nothing: callers use the pointers without checking them.
  if (!l.create_environment || !l.runtime_version || !l.compare_versions) return std::nullopt;
  return l;
}

std::optional<std::string> runtime_problem(const Loader& loader, std::string& installed) {
  LPWSTR version = nullptr;
  HRESULT hr = loader.runtime_version(nullptr, &version);
  // Set before any return, so the caller can log the version even when the runtime is refused. It
  // also frees the string the loader allocated.
  installed = take_string(version);
  if (FAILED(hr) || installed.empty()) return std::string(win::kRuntimeMissing);
  // An older runtime lacks interfaces this build calls: the same sentence,
  // as installing the current runtime is the cure.
  const std::string needed = VOKAR_WEBVIEW2_TARGET_VERSION;
  int order = 0;
  if (!needed.empty() &&
      SUCCEEDED(loader.compare_versions(win::to_wide(installed).c_str(), win::to_wide(needed).c_str(), &order)) &&
      order < 0)
    return std::string(win::kRuntimeMissing);
  return std::nullopt;
}

Com<ICoreWebView2EnvironmentOptions> environment_options() {
  // The object starts with one reference, which the returned Com takes over.
  return Com<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
}

}  // namespace vokar::platform
