// The C library's allocator, set for a long-running host.
//
// glibc serves a block above its mmap threshold (128 KiB at start) with a
// mapping of its own, returned to the system on free, but each time such a
// block is freed it raises the threshold to that block's size (up to
// 32 MiB), and its trim threshold to twice that. After one large kitchen
// feed reply, later ones come from the heap of whichever request thread's
// arena made them, and the freed memory stays there: kitchen screens that
// reconnect together (after a restart, a network drop, or a refusal) each
// fetch the whole feed at once, and every such burst left the host up to
// 17 MiB larger for good (bench/soak). Fixing the threshold keeps large
// blocks in mappings of their own whatever was freed before.
#pragma once

#include <cstddef>

namespace vokar::platform {

// Blocks of this size and above get a mapping of their own.
inline constexpr std::size_t kOwnMappingBytes = 256 * 1024;

// Fixes the thresholds above. Called once at start-up, before any thread;
// does nothing where the C library is not glibc (Windows, musl) or when a
// sanitizer's allocator stands in for it.
void tune_allocator();

}  // namespace vokar::platform
