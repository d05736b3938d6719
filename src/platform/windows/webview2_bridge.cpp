// The shell's web views: the environment and its recovery, each view's
// settings and events, serving the embedded interface, and the pages'
// bridge messages (see webview2_shell.h).
#include "platform/windows/webview2_shell.h"

#include <shlwapi.h>

#include <algorithm>

#include "core/data_dir.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/web_content.h"
#include "platform/bridge_script.h"

namespace vokar::platform {
namespace {

// Times the web view is made again after its browser process ended or a
// view could not be made, before the cashier is told to restart.
constexpr int kRecoveryLimit = 3;
constexpr const char* kRecovering = "The screen is being restarted. One moment, please…";

bool external_link(const std::string& uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

}  // namespace

// --- Environment and recovery ------------------------------------------------------

void WebView2Shell::start_environment() {
  environment_pending_ = true;
  auto done = make_handler<EnvironmentDone>([this](HRESULT hr, ICoreWebView2Environment* environment) {
    on_environment(hr, environment);
    return S_OK;
  });
  HRESULT hr = loader_.create_environment(nullptr, user_data_.empty() ? nullptr : user_data_.c_str(),
                                          environment_options().get(), done.get());
  if (FAILED(hr)) {
    environment_pending_ = false;
    std::string text = win::environment_failure_text(hr, user_data_);
    core::log_error("%s", text.c_str());
    MessageBoxW(nullptr, win::to_wide(text).c_str(), win::to_wide(kMainWindowTitle).c_str(), MB_OK | MB_ICONERROR);
    exit_code_ = 1;
  }
}

void WebView2Shell::on_environment(HRESULT hr, ICoreWebView2Environment* environment) {
  environment_pending_ = false;
  if (FAILED(hr) || !environment) {
    std::string text = win::environment_failure_text(hr, user_data_);
    core::log_error("%s", text.c_str());
    MessageBoxW(nullptr, win::to_wide(text).c_str(), win::to_wide(kMainWindowTitle).c_str(), MB_OK | MB_ICONERROR);
    exit_code_ = 1;
    if (Window* main = find_window("main")) DestroyWindow(main->hwnd);
    return;
  }
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  // An updated runtime serves from the next environment on: the next start,
  // or the next recovery.
  EventRegistrationToken token;
  environment->add_NewBrowserVersionAvailable(
      make_handler<NewBrowserVersion>([](ICoreWebView2Environment*, IUnknown*) {
        core::log_info("a newer WebView2 Runtime is installed: it is used from the next start");
        return S_OK;
      }).get(),
      &token);
  auto waiting = std::move(waiting_for_environment_);
  waiting_for_environment_.clear();
  for (const std::string& label : waiting) attach_web_view(label);
}

void WebView2Shell::recover(const std::string& why) {
  if (environment_pending_) return;  // already on its way (both views report one browser)
  if (recoveries_ >= kRecoveryLimit) {
    core::log_error("the web view is not made again (%d times already): %s", recoveries_, why.c_str());
    notice_ = "The screen cannot be shown: " + why +
              ". Close VokarStand POS and start it again; if this happens again, restart the computer.";
  } else {
    ++recoveries_;
    core::log_warning("the web view is made again (%d of %d): %s", recoveries_, kRecoveryLimit, why.c_str());
    notice_ = kRecovering;
  }
  // Every view of the old environment goes; the windows stay and say what
  // is happening until their new views cover them.
  for (auto& [label, w] : windows_) {
    if (w->controller) w->controller->Close();
    w->controller = Com<ICoreWebView2Controller>();
    w->view = Com<ICoreWebView2>();
    replies_.forget(label);
    if (std::find(waiting_for_environment_.begin(), waiting_for_environment_.end(), label) ==
        waiting_for_environment_.end())
      waiting_for_environment_.push_back(label);
    InvalidateRect(w->hwnd, nullptr, TRUE);
  }
  environment_ = Com<ICoreWebView2Environment>();
  if (notice_ != kRecovering) return;
  start_environment();
  if (!environment_pending_)
    if (Window* main = find_window("main")) DestroyWindow(main->hwnd);
}

void WebView2Shell::attach_web_view(const std::string& label) {
  if (!environment_) {
    if (std::find(waiting_for_environment_.begin(), waiting_for_environment_.end(), label) ==
        waiting_for_environment_.end())
      waiting_for_environment_.push_back(label);
    return;
  }
  Window* w = find_window(label);
  if (!w) return;
  auto done = make_handler<ControllerDone>([this, label](HRESULT hr, ICoreWebView2Controller* controller) {
    Window* target = find_window(label);
    if (!target) return S_OK;  // closed before its view was ready
    if (FAILED(hr) || !controller) {
      std::string why = "the web view of " + label + " could not be made: " + win::error_text(static_cast<DWORD>(hr));
      post_later([this, why] { recover(why); });
      return S_OK;
    }
    target->controller = Com<ICoreWebView2Controller>::share(controller);
    controller->get_CoreWebView2(target->view.put());
    configure_view(target);
    return S_OK;
  });
  HRESULT hr = environment_->CreateCoreWebView2Controller(w->hwnd, done.get());
  if (FAILED(hr)) {
    std::string why = "the web view of " + label + " could not be made: " + win::error_text(static_cast<DWORD>(hr));
    post_later([this, why] { recover(why); });
  }
}

// --- Each view ---------------------------------------------------------------------

std::wstring WebView2Shell::page_uri(const std::string& page) const {
  if (!options_.dev_server.empty()) return win::to_wide(options_.dev_server + "/" + page);
  return std::wstring(kOriginW) + L"/" + win::to_wide(page);
}

void WebView2Shell::configure_view(Window* w) {
  ICoreWebView2* view = w->view.get();
  if (!view) return;
  const bool development = !options_.dev_server.empty();
  RECT bounds;
  GetClientRect(w->hwnd, &bounds);
  w->controller->put_Bounds(bounds);
  if (auto c2 = w->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
    c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, background_.red, background_.green, background_.blue});

  // A till, not a browser: no browser keys (Ctrl+P, Ctrl+F, F5), no swipe
  // back, no pinch zoom, no autofill of names and passwords. Development
  // builds keep DevTools and the context menu.
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(development);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(development);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(development);
    if (auto s4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      s4->put_IsGeneralAutofillEnabled(FALSE);
      s4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto s5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
      s5->put_IsPinchZoomEnabled(FALSE);
    if (auto s6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
      s6->put_IsSwipeNavigationEnabled(FALSE);
  }
  view->AddScriptToExecuteOnDocumentCreated(win::to_wide(bridge_script()).c_str(),
                                            make_handler<ScriptAdded>([](HRESULT, LPCWSTR) { return S_OK; }).get());

  const std::string label = w->label;
  EventRegistrationToken token;
  // Each new document of the view (a reload, F5, a renderer restart) has
  // its own replies.
  view->add_ContentLoading(make_handler<ContentLoading>([this, label](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                             replies_.new_document(label);
                             return S_OK;
                           }).get(),
                           &token);
  view->add_WebMessageReceived(
      make_handler<MessageReceived>([this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (Window* from = find_window(label)) on_message(from, args);
        return S_OK;
      }).get(),
      &token);
  std::wstring filter = std::wstring(kOriginW) + L"/*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      make_handler<ResourceRequested>([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      }).get(),
      &token);
  // Navigation stays on the interface's own pages; links elsewhere open in
  // the system's browser (after the handler returns), so no foreign page
  // ever sees the bridge.
  view->add_NavigationStarting(
      make_handler<NavigationStarting>([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        std::string uri = take_string(raw);
        if (trusted_page(uri, kOrigin, options_.dev_server) || uri == "about:blank") return S_OK;
        args->put_Cancel(TRUE);
        if (external_link(uri)) post_later([this, uri] { (void)open_external_impl(uri); });
        return S_OK;
      }).get(),
      &token);
  view->add_NewWindowRequested(
      make_handler<NewWindowRequested>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        std::string uri = take_string(raw);
        args->put_Handled(TRUE);
        if (external_link(uri)) post_later([this, uri] { (void)open_external_impl(uri); });
        return S_OK;
      }).get(),
      &token);
  // A crashed page leaves a blank window in front of the cashier: load it
  // again. When the browser process itself ended, every view is gone: make
  // the environment and the views again.
  view->add_ProcessFailed(
      make_handler<ProcessFailed>([this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          core::log_warning("a page's renderer ended: the page is loaded again");
          sender->Reload();
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          post_later([this] { recover("the web view's browser process ended"); });
        }
        return S_OK;
      }).get(),
      &token);
  view->add_ScriptDialogOpening(
      make_handler<ScriptDialogOpening>([this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        on_script_dialog(args);
        return S_OK;
      }).get(),
      &token);
  view->Navigate(page_uri(w->page).c_str());
  if (notice_ == kRecovering) notice_.clear();
}

// --- Serving the embedded interface ------------------------------------------------

void WebView2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  std::string uri = take_string(raw);
  std::optional<std::string> body;
  std::string type;
  if (uri.starts_with(std::string(kOrigin) + "/")) {
    std::string_view path = std::string_view(uri).substr(std::string_view(kOrigin).size());
    if (const EmbeddedFile* file = find_web_file(embedded_web_files(), path)) {
      if (auto bytes = decompress_web_file(*file)) {
        body = std::move(*bytes);
        type = media_type(file->path);
      } else {
        core::log_error("%s", bytes.error().c_str());
      }
    }
  }
  int status = 200;
  const wchar_t* reason = L"OK";
  if (!body) {
    status = 404;
    reason = L"Not Found";
    body = "Not found";
    type = "text/plain; charset=utf-8";
  }
  Com<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                        static_cast<UINT>(body->size())));
  std::wstring headers = win::to_wide("Content-Type: " + type + "\r\nContent-Security-Policy: " + csp_ +
                                      "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff");
  Com<ICoreWebView2WebResourceResponse> response;
  if (environment_ && SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), status, reason,
                                                                        headers.c_str(), response.put())))
    args->put_Response(response.get());
}

// --- The bridge -------------------------------------------------------------------

void WebView2Shell::post_json(Window* w, const std::string& json) {
  if (w && w->view) w->view->PostWebMessageAsJson(win::to_wide(json).c_str());
}

void WebView2Shell::answer(const std::string& label, ReplyBinding::Generation asked, std::int64_t id,
                           const std::string& page, const bridge::Reply& reply) {
  std::string json = write_bridge_reply(id, page, reply);
  post_to_ui([this, label, asked, json = std::move(json)] {
    // Asked by a document the view no longer shows: nobody waits for it.
    if (!replies_.delivers(label, asked)) return;
    post_json(find_window(label), json);
  });
}

void WebView2Shell::on_message(Window* w, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  args->get_Source(&raw_source);
  std::string source = take_string(raw_source);
  LPWSTR raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return;  // not from the bridge script
  BridgeMessage message = read_bridge_message(take_string(raw), w->label);
  if (!message.id) return;  // not from the bridge script either: nobody to answer
  const ReplyBinding::Generation asked = replies_.current(w->label);
  if (!message.invocation) {
    answer(w->label, asked, *message.id, message.page, message.refusal);
    return;
  }
  bridge::Invocation invocation = std::move(*message.invocation);
  // Only the interface's own pages speak for a window.
  if (!dispatcher_ || !trusted_page(source, kOrigin, options_.dev_server)) {
    answer(w->label, asked, *message.id, message.page,
           bridge::fail_text("Command " + invocation.command + " not allowed by ACL"));
    return;
  }
  dispatcher_->dispatch(std::move(invocation),
                        [this, label = w->label, asked, id = *message.id, page = message.page](bridge::Reply result) {
                          answer(label, asked, id, page, result);
                        });
}

void WebView2Shell::emit_impl(const std::string& event_json, const std::string& payload_json) {
  std::string json = "{\"event\":" + event_json + ",\"payload\":" + payload_json + "}";
  for (auto& [label, w] : windows_) post_json(w.get(), json);
}

// The page's alert() and confirm() as native boxes titled with the
// product's name (not the page's origin), shown after the handler returns.
void WebView2Shell::on_script_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
  if (FAILED(args->get_Kind(&kind))) return;
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
    args->Accept();
    return;
  }
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) return;  // the interface never asks for text this way
  LPWSTR raw = nullptr;
  args->get_Message(&raw);
  std::string text = take_string(raw);
  Com<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
  auto held = Com<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
  const bool confirm = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
  post_later([this, held, deferral, text, confirm] {
    Window* main = find_window("main");
    int chosen = MessageBoxW(main ? main->hwnd : nullptr, win::to_wide(text).c_str(),
                             win::to_wide(core::kProductName).c_str(),
                             confirm ? MB_OKCANCEL | MB_ICONQUESTION : MB_OK | MB_ICONINFORMATION);
    if (confirm && chosen == IDOK) held->Accept();
    deferral->Complete();
  });
}

}  // namespace vokar::platform
