#include "platform/shell_base.h"

#include "core/json.h"

namespace vokar::platform {

void ShellBase::show_main_window() {
  post_to_ui([this] { show_main_window_impl(); });
}

void ShellBase::set_main_background(Rgb colour) {
  post_to_ui([this, colour] { set_main_background_impl(colour); });
}

Expected<CustomerDisplayOpened> ShellBase::open_customer_display() {
  auto opened = call_on_ui<Expected<CustomerDisplayOpened>>(
      [this] { return open_customer_display_impl(); }, kWindowCallLimit);
  if (!opened) return unexpected(std::string(kWindowSystemLate));
  return std::move(*opened);
}

void ShellBase::close_customer_display() {
  post_to_ui([this] { close_customer_display_impl(); });
}

Status ShellBase::open_external(const std::string& uri) {
  auto opened =
      call_on_ui<Status>([this, uri] { return open_external_impl(uri); }, kWindowCallLimit);
  if (!opened) return unexpected(std::string(kWindowSystemLate));
  return std::move(*opened);
}

Status ShellBase::notify(const std::string& title, const std::string& body) {
  post_to_ui([this, title, body] { notify_impl(title, body); });
  return {};
}

Status ShellBase::quit(int code) {
  post_to_ui([this, code] { quit_impl(code); });
  return {};
}

Expected<bool> ShellBase::message_dialog(DialogKind kind, const std::string& title,
                                         const std::string& message, bool confirm) {
  auto answer =
      call_on_ui<bool>([this, kind, title, message,
                        confirm] { return message_dialog_impl(kind, title, message, confirm); },
                       kDialogLimit);
  if (!answer) return unexpected(std::string(kDialogNotAnswered));
  return *answer;
}

Expected<std::vector<std::string>> ShellBase::file_dialog(const FileDialog& dialog) {
  auto answer = call_on_ui<Expected<std::vector<std::string>>>(
      [this, dialog] { return file_dialog_impl(dialog); }, kDialogLimit);
  if (!answer) return unexpected(std::string(kDialogNotAnswered));
  return std::move(*answer);
}

void ShellBase::emit(std::string_view event, std::string payload_json) {
  std::string event_json = core::write_json(core::Json(std::string(event)));
  post_to_ui([this, event_json = std::move(event_json), payload = std::move(payload_json)] {
    emit_impl(event_json, payload);
  });
}

void ShellBase::restore_main_geometry(const std::filesystem::path& state_file) {
  post_to_ui([this, state_file] { restore_main_geometry_impl(state_file); });
}

void ShellBase::focus_main_window() {
  post_to_ui([this] { focus_main_window_impl(); });
}

}  // namespace vokar::platform
