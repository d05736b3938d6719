// Baud rates outside the termios table (e.g. 250000) through termios2;
// kept in its own file because <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include <cstdint>

namespace vokar::platform {

// 0 on success, else the errno value.
int set_custom_baud(int fd, uint32_t baud);

}  // namespace vokar::platform
