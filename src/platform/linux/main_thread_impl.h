// Template part of main_thread.h.
#pragma once

#include "platform/posted_call.h"

namespace vokar::platform::gtk {

template <class T>
std::optional<T> call_on_main(std::function<T()> fn, std::chrono::milliseconds limit) {
  return call_posted<T>(run_on_main, std::move(fn), limit);
}

}  // namespace vokar::platform::gtk
