// The script injected at document start into every page of the host (see
// bridge_script.js): window.__VOKAR__.invoke(cmd, args) and .listen(event,
// handler) over WebKit's script message handler "vokar" with reply.
#pragma once

namespace vokar::platform {

const char* bridge_script();

// The answer a page's invoke() receives: {"ok":true|false,"value":<json>}.
inline constexpr const char* kBridgeHandlerName = "vokar";

}  // namespace vokar::platform
