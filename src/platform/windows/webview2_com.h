// The COM plumbing of the WebView2 shell: owned references, callback
// objects around functions, and COM strings.
#pragma once

#include "platform/windows/win_text.h"

#include <objbase.h>

#include <EventToken.h>
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>

// COM interfaces have no virtual destructor by design: objects delete
// themselves in Release().
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vokar::platform {

// An owned COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  // Explicit, so a raw pointer never turns into an owner by accident. It adds no reference: pass
  // only a pointer whose reference you own, such as a fresh `new` or an out-parameter. For a
  // borrowed pointer use share().
  explicit Com(T* p) : p_(p) {}  // takes over a reference
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // Taken by value: the copy has already added its reference, and after the swap the parameter's
  // destructor releases the old one. Assigning an object to itself therefore works without a
  // check.
  Com& operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  // For a pointer the caller only borrows, such as an event argument: the added reference is the
  // one that the returned owner later releases.
  static Com share(T* p) {
    if (p) p->AddRef();
    return Com(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For COM out-parameters. The held reference is released first, because the callee overwrites
  // the pointer without looking at it. The callee must store a pointer that already carries a
  // reference, which this object then owns.
  T** put() {
    *this = Com();
    return &p_;
  }
  // The same object through another interface, or empty.
  template <class U>
  Com<U> query(const IID& iid) const {
    U* out = nullptr;
    // QueryInterface adds a reference on success, so the result is taken over rather than shared.
    // `iid` must be the id of U: the cast hides a mismatch from the compiler.
    if (p_ && SUCCEEDED(p_->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return Com<U>(out);
    return Com<U>();
  }

 private:
  T* p_ = nullptr;
};

// A COM callback object around a function (the WebView2 event and completion
// handlers all have one Invoke method).
template <class I, const IID* Iid, class... Args>
class Handler final : public I {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
      *out = static_cast<I*>(this);
      // The caller of QueryInterface receives its own reference and must release it.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, as refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The arguments are passed on as they came. Interface pointers among them are borrowed for the
  // length of the call: a function that keeps one must take its own reference, for example through
  // Com::share().
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  // Starts at one for the creator. make_handler() hands that reference to a Com, so the object
  // lives on after the Com ends only if someone else has called AddRef.
  std::atomic<ULONG> refs_{1};
};

template <class H, class F>
Com<H> make_handler(F fn) {
  return Com<H>(new H(std::move(fn)));
}

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using MessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, &IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                            LPCWSTR>;

using ContentLoading =
    Handler<ICoreWebView2ContentLoadingEventHandler, &IID_ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
            ICoreWebView2ContentLoadingEventArgs*>;
using NewBrowserVersion =
    Handler<ICoreWebView2NewBrowserVersionAvailableEventHandler,
            &IID_ICoreWebView2NewBrowserVersionAvailableEventHandler, ICoreWebView2Environment*, IUnknown*>;
using ScriptDialogOpening =
    Handler<ICoreWebView2ScriptDialogOpeningEventHandler, &IID_ICoreWebView2ScriptDialogOpeningEventHandler,
            ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs*>;

// A string the caller frees with CoTaskMemFree.
inline std::string take_string(LPWSTR text) {
  // The text is copied before its memory is released; the caller must not use the pointer
  // afterwards.
  std::string out = win::to_utf8(text);
  if (text) CoTaskMemFree(text);
  return out;
}

inline LPWSTR com_string(const std::wstring& text) {
  // Room for the terminator is included: two characters need (2 + 1) * 2 = 6 bytes with Windows'
  // two-byte wchar_t. The receiver frees the memory with CoTaskMemFree, as take_string() does; a
  // failed allocation gives null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

}  // namespace vokar::platform
