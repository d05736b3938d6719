// The script injected at document start into every page of both shells
// (see bridge_script.js): window.__VOKAR__.invoke(cmd, args) and
// .listen(event, handler) over the web view's own channel.
#pragma once

namespace vokar::platform {

const char* bridge_script();

// WebKitGTK: the script message handler the pages post to; its reply is
// the answer {"ok":true|false,"value":<json>}.
inline constexpr const char* kBridgeHandlerName = "vokar";

}  // namespace vokar::platform
