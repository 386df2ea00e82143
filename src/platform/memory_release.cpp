/*
 * Asks glibc's allocator to give free heap pages back, keeping no padding.
 */
#include "platform/memory_release.h"

#include <malloc.h>

namespace ov {

void release_free_heap() {
  malloc_trim(0);
}

}  // namespace ov
