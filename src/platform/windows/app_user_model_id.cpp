/*
 * Sets the process's AppUserModelID and reads it back for the log. A failure to set it is logged
 * and not passed on, so the caller carries on without the id.
 */
#include "platform/windows/app_user_model_id.h"

#include <objbase.h>
#include <shobjidl.h>

#include "core/log.h"

namespace vokar::platform::win {

HRESULT set_app_user_model_id() { return SetCurrentProcessExplicitAppUserModelID(kAppUserModelId); }

std::optional<std::wstring> app_user_model_id() {
  PWSTR id = nullptr;
  HRESULT hr = GetCurrentProcessExplicitAppUserModelID(&id);
  std::optional<std::wstring> out;
  if (SUCCEEDED(hr) && id) out = std::wstring(id);
  // The string belongs to the caller and is freed once copied; CoTaskMemFree ignores null, so the
  // failure path needs no branch.
  CoTaskMemFree(id);
  return out;
}

void apply_app_user_model_id() {
  HRESULT set = set_app_user_model_id();
  if (FAILED(set)) {
    core::log_warning("AppUserModelID not set: %s", error_text(static_cast<DWORD>(set)).c_str());
    return;
  }
  if (auto reported = app_user_model_id()) {
    core::log_info("AppUserModelID %s", to_utf8(*reported).c_str());
  } else {
    core::log_info("AppUserModelID %s set (the system does not report it back)", to_utf8(kAppUserModelId).c_str());
  }
}

}  // namespace vokar::platform::win
