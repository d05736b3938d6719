// The script injected at document start into every page of the host (see
// bridge_script.js): window.__VOKAR__.invoke(cmd, args) and .listen(event,
// handler) over WebView2's chrome.webview messages.
#pragma once

namespace vokar::platform {

const char* windows_bridge_script();

}  // namespace vokar::platform
