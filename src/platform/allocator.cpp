// The allocator's thresholds through glibc's mallopt().
#include "platform/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vokar::platform {

void tune_allocator() {
#if defined(__GLIBC__)
  // Setting it also stops the trim threshold moving with it.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
#endif
}

}  // namespace vokar::platform
