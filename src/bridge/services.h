// Services: the state created once at start-up that command handlers share,
// alive until the process ends.
//
// The bridge knows none of it. Each subsystem declares the slice it needs in
// its own folder (store/store_services.h, printing/printing_services.h,
// hub/hub_services.h, core/data_dir.h's DataDirService); the application
// composes one object from all the slices (app/services.h) and hands it to
// the dispatcher. A handler asks its CommandContext for its own slice by
// type, and sees nothing else:
//
//   struct AppServices : bridge::Services, store::StoreServices, ... {};
//   auto* store = ctx.services<store::StoreServices>();  // null when not composed
#pragma once

namespace vokar::bridge {

class Services {
 public:
  virtual ~Services() = default;

  // The slice `Slice` of the composed object, or null when it has none.
  template <class Slice>
  Slice* find() {
    return dynamic_cast<Slice*>(this);
  }
};

}  // namespace vokar::bridge
