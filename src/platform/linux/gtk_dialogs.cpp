// The GTK shell's dialogs (see gtk_shell.h): message boxes and file
// choosers, run modally on the event-loop thread, where the test hook can
// see and answer them.
#include "core/data_dir.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/gtk_test_hook.h"

namespace vokar::platform {

// gtk_dialog_run spins a nested event loop, so a second dialog can open before the first returns.
// Keeping the outer pointer on the stack makes open_dialog_ name the innermost dialog and restores
// the one below afterwards. The dialog is not destroyed here; that stays with the caller.
int GtkShell::run_dialog(GtkDialog* dialog) {
  GtkDialog* outer = open_dialog_;
  open_dialog_ = dialog;
  // Told before the blocking call, because the hook has to answer the dialog while it is running.
  if (test_hook_) test_hook_->dialog_opened(dialog);
  int response = gtk_dialog_run(dialog);
  open_dialog_ = outer;
  return response;
}

// True means OK was pressed. Cancel, Escape and closing the box give other response codes and
// count as no.
bool GtkShell::message_dialog_impl(DialogKind kind, const std::string& title, const std::string& message,
                                   bool confirm) {
  Window* main = find_window("main");
  GtkMessageType type = confirm ? GTK_MESSAGE_QUESTION
                        : kind == DialogKind::kError   ? GTK_MESSAGE_ERROR
                        : kind == DialogKind::kWarning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  // A confirmation of kind kWarning came out of the chain above as a question; here it gets the
  // warning icon back. A confirmation of kind kInfo keeps the question icon.
  if (confirm && kind != DialogKind::kInfo)
    type = kind == DialogKind::kError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING;
  // The text goes through "%s" because the parameter is a printf format: a message such as "50%
  // off" would otherwise be misread.
  GtkWidget* box = gtk_message_dialog_new(
      main ? main->window : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.empty() ? core::kProductName : title.c_str());
  int response = run_dialog(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response == GTK_RESPONSE_OK;
}

// A cancelled chooser gives an empty list, not an error. When both save and directory are set,
// save wins.
Expected<std::vector<std::string>> GtkShell::file_dialog_impl(const FileDialog& d) {
  Window* main = find_window("main");
  GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = d.title.empty() ? (d.save ? "Save" : "Open") : d.title;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      title.c_str(), main ? main->window : nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
      d.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, d.multiple && !d.save);
  if (d.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!d.default_name.empty()) gtk_file_chooser_set_current_name(files, d.default_name.c_str());
  }
  for (const FileFilter& f : d.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(files, filter);
  }
  int response = run_dialog(GTK_DIALOG(chooser));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings belong to the caller: each string is freed once copied, the list
    // cells after the loop.
    GSList* chosen = gtk_file_chooser_get_filenames(files);
    for (GSList* it = chosen; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(chosen);
  }
  gtk_widget_destroy(chooser);
  return paths;
}

}  // namespace vokar::platform
