// Commands of the desktop shell's facilities for the web interface: links,
// notifications, process control, start at login, the settings stores and
// the scoped HTTP client. Operating-system information is in
// host_info_commands.h.
#pragma once

#include "bridge/command.h"

namespace vokar::app {

// Dialogs, waiting for the user:
// dialog_message {message, title?, kind?} → null; dialog_confirm {message,
// title?, kind?} → true for OK; kind is "info", "warning" or "error".
// dialog_open {title?, multiple?, directory?, filters?} → list of paths, or
// null when cancelled; dialog_save {title?, defaultName?, filters?} → path
// or null. filters: [{"name": "Images", "extensions": ["png", "jpg"]}].
bridge::Reply dialog_message(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply dialog_confirm(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply dialog_open(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply dialog_save(bridge::CommandContext& ctx, bridge::Args& args);

// open_url {url}: http, https or mailto links only. Result null.
bridge::Reply open_url(bridge::CommandContext& ctx, bridge::Args& args);
// notify {title, body?}. Result null.
bridge::Reply notify(bridge::CommandContext& ctx, bridge::Args& args);
// app_exit {code?} (0 to 255, default 0) and app_restart {}: end the event
// loop as closing the main window does. Result null.
bridge::Reply app_exit(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply app_restart(bridge::CommandContext& ctx, bridge::Args& args);

// autostart_enable {}, autostart_disable {} (null) and autostart_is_enabled {}
// (boolean).
bridge::Reply autostart_enable(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply autostart_disable(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply autostart_is_enabled(bridge::CommandContext& ctx, bridge::Args& args);

// Settings stores (platform/kv_store.h), each naming its `store`:
// kv_get {store, key} → value or null; kv_set {store, key, value} → null;
// kv_delete {store, key} → whether the key was there; kv_entries {store} →
// object; kv_clear {store} → null.
bridge::Reply kv_get(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply kv_set(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply kv_delete(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply kv_entries(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply kv_clear(bridge::CommandContext& ctx, bridge::Args& args);

// http_fetch {url, method?, headers?, body?, timeout_ms?} → {status,
// headers, body}; only the addresses of platform/http_client.h, plus the
// back office the till is enrolled with: the origin text the web interface
// keeps under the key "server" of its key-value store "office.json" (see
// platform::parse_office_origin for the addresses it may name).
inline constexpr const char* kOfficeStore = "office.json";
inline constexpr const char* kOfficeServerKey = "server";
bridge::Reply http_fetch(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::app
