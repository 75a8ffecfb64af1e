// Writing a whole buffer to a descriptor.
#pragma once

#include <cstddef>

// Writes all `size` bytes of `data` to `fd`, again after a signal cuts a write short:
// 0, or the errno of the write that failed (EIO when one wrote nothing).
int WriteAll(int fd, const void* data, size_t size);
