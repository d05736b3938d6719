// The AppUserModelID of VokarStand POS: the one id by which Windows groups
// the program's windows under one taskbar button, pins it and ties it to
// its Start menu shortcut (the installer stamps the same id on that
// shortcut, packaging/windows/vokarstand.nsi.in). Without it Windows
// guesses from the executable's path, and a pinned button and the running
// windows may show as two.
#pragma once

#include "platform/windows/win_text.h"

#include <optional>
#include <string>

namespace vokar::platform::win {

// The product's identifier (core::kAppIdentifier), as Windows takes it.
inline constexpr wchar_t kAppUserModelId[] = L"app.vokarstand.pos";

// Sets kAppUserModelId for this process; call it before the first window
// exists. The system's result.
HRESULT set_app_user_model_id();

// The id this process reports (GetCurrentProcessExplicitAppUserModelID):
// nullopt when none was set, or where the system cannot say.
std::optional<std::wstring> app_user_model_id();

// Sets the id and says in the log what the process then reports.
void apply_app_user_model_id();

}  // namespace vokar::platform::win
