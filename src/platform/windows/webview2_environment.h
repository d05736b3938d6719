// The WebView2 environment's side of the shell: the loader DLL beside the
// executable, the runtime check against the SDK's version, and the
// environment's options (browser arguments, target version).
#pragma once

#include "platform/windows/webview2_com.h"

#include <optional>
#include <string>

namespace vokar::platform {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CompareVersionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

struct Loader {
  HMODULE module = nullptr;
  CreateEnvironmentFn create_environment = nullptr;
  RuntimeVersionFn runtime_version = nullptr;
  CompareVersionsFn compare_versions = nullptr;
};

// The loader beside the executable (never one found on the search path).
std::optional<Loader> load_webview2_loader();

// Why the installed runtime cannot serve (none installed, or older than the
// version this build's SDK needs), as the sentence the cashier is shown;
// nothing when it can. `installed` receives the runtime's version.
std::optional<std::string> runtime_problem(const Loader& loader, std::string& installed);

// The environment's options: browser arguments and the SDK's target version.
Com<ICoreWebView2EnvironmentOptions> environment_options();

}  // namespace vokar::platform
