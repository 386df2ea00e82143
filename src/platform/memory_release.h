// Giving the launcher's unused memory back to the system.
#pragma once

namespace ov {

// Returns the allocator's free pages to the system (malloc_trim), the counterpart of trimming
// a Windows working set; cannot fail.
void release_free_heap();

}  // namespace ov
