// The shell's dialogs, notifications and links (see webview2_shell.h).
#include "platform/windows/webview2_shell.h"

#include <shellapi.h>
#include <shobjidl.h>

#include "core/data_dir.h"
#include "core/log.h"

namespace vokar::platform {
namespace {

// Message numbers from WM_APP up belong to the application; WM_APP + 1 is already kRunCalls in
// webview2_shell.cpp.
constexpr UINT kTrayMessage = WM_APP + 2;

// The cast keeps the bits of the HRESULT and only changes its sign type, as error_text() takes a
// DWORD.
std::string message_text(HRESULT hr) { return win::error_text(static_cast<DWORD>(hr)); }

}  // namespace

// On the UI thread, whose COM apartment ShellExecute's handlers need;
// never inside a web view's event handler (those post it for later).
Status WebView2Shell::open_external_impl(const std::string& uri) {
  std::wstring wide = win::to_wide(uri);
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number dressed as a handle: values above 32 mean success, the others
  // are error codes.
  if (result > 32) return {};
  std::string text = "The link could not be opened: " + win::error_text(GetLastError()) + ".";
  core::log_warning("%s", text.c_str());
  return unexpected(text);
}

void WebView2Shell::add_tray_icon(HWND owner) {
  // The window and uID together identify the icon. notify_impl() and on_destroyed() must use the
  // same pair to reach it.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = 1;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_ ? icon_ : LoadIconW(nullptr, IDI_APPLICATION);
  // The structure starts zeroed and at most size - 1 characters are copied, so a title that is too
  // long is cut and still ends in a zero.
  wcsncpy(data.szTip, win::to_wide(kMainWindowTitle).c_str(), std::size(data.szTip) - 1);
  // Remembers whether the icon exists: notify_impl() tries again on the next notification after a
  // failure, and on_destroyed() removes only an icon that was added.
  tray_added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void WebView2Shell::notify_impl(const std::string& title, const std::string& body) {
  Window* main = find_window("main");
  // A notification hangs on the tray icon, which needs the main window as its owner; without that
  // window it is dropped silently.
  if (!main) return;
  if (!tray_added_) add_tray_icon(main->hwnd);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = main->hwnd;
  data.uID = 1;
  // Only the balloon's fields are marked as valid, so NIM_MODIFY leaves the icon, its tip and its
  // callback message as they are.
  data.uFlags = NIF_INFO;
  wcsncpy(data.szInfoTitle, win::to_wide(title).c_str(), std::size(data.szInfoTitle) - 1);
  wcsncpy(data.szInfo, win::to_wide(body).c_str(), std::size(data.szInfo) - 1);
  data.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool WebView2Shell::message_dialog_impl(DialogKind kind, const std::string& title, const std::string& message,
                                        bool confirm) {
  Window* main = find_window("main");
  // The kind decides the icon before `confirm` does: a warning that asks for confirmation shows OK
  // and Cancel with the warning icon, and the question mark appears only for the remaining kinds.
  UINT flags = (confirm ? MB_OKCANCEL : MB_OK) |
               (kind == DialogKind::kError     ? MB_ICONERROR
                : kind == DialogKind::kWarning ? MB_ICONWARNING
                : confirm                      ? MB_ICONQUESTION
                                               : MB_ICONINFORMATION);
  std::wstring caption = win::to_wide(title.empty() ? core::kProductName : title);
  int chosen = MessageBoxW(main ? main->hwnd : nullptr, win::to_wide(message).c_str(), caption.c_str(), flags);
  // Cancel gives false, and so does a box that could not be shown, since MessageBoxW then returns
  // 0.
  return chosen == IDOK;
}

Expected<std::vector<std::string>> WebView2Shell::file_dialog_impl(const FileDialog& d) {
  Window* main = find_window("main");
  Com<IFileDialog> dialog;
  // The class and the interface id must match. Both file dialog interfaces derive from
  // IFileDialog, so the pointer can be stored as that base.
  HRESULT hr = CoCreateInstance(d.save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                CLSCTX_INPROC_SERVER, d.save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put()));
  if (FAILED(hr)) return unexpected("The file dialog could not be shown: " + message_text(hr) + ".");
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's default options are read first and only added to; setting ours alone would drop
  // them.
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM;
  if (d.save) options |= FOS_OVERWRITEPROMPT;
  if (!d.save && d.multiple) options |= FOS_ALLOWMULTISELECT;
  if (!d.save && d.directory) options |= FOS_PICKFOLDERS;
  dialog->SetOptions(options);
  if (!d.title.empty()) dialog->SetTitle(win::to_wide(d.title).c_str());
  if (d.save && !d.default_name.empty()) dialog->SetFileName(win::to_wide(d.default_name).c_str());
  // A name typed without an extension gets the first filter's.
  if (d.save && !d.filters.empty() && !d.filters.front().extensions.empty())
    dialog->SetDefaultExtension(win::to_wide(d.filters.front().extensions.front()).c_str());
  std::vector<std::wstring> names, patterns;
  for (const FileFilter& f : d.filters) {
    std::wstring pattern;
    // Extensions come without a dot: "png" and "jpg" become "*.png;*.jpg". A filter with no
    // extensions matches every file through "*.*".
    for (const std::string& extension : f.extensions)
      pattern += (pattern.empty() ? L"*." : L";*.") + win::to_wide(extension);
    names.push_back(win::to_wide(f.name));
    patterns.push_back(pattern.empty() ? L"*.*" : pattern);
  }
  // The specs hold bare pointers into `names` and `patterns`. Both vectors must be complete before
  // this point, since growing them would move the strings, and must not change until SetFileTypes
  // has run.
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

  std::vector<std::string> paths;
  hr = dialog->Show(main ? main->hwnd : nullptr);
  // Cancelling is no error: the caller gets an empty list.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return paths;
  if (FAILED(hr)) return unexpected("The file dialog could not be shown: " + message_text(hr) + ".");
  auto add = [&](IShellItem* item) {
    LPWSTR path = nullptr;
    // An item without a file system path is left out of the result instead of failing the whole
    // call.
    if (item && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) paths.push_back(take_string(path));
  };
  // Only the open dialog can return several items, through GetResults; the save dialog has exactly
  // one, through GetResult.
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
}

}  // namespace vokar::platform
