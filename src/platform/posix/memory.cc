#include "platform/memory.h"

#include <cstddef>  // the C library's own features, __GLIBC__ among them

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dos {

void give_back_free_memory() {
#if defined(__GLIBC__)
  // Whether anything was given back does not matter to the caller.
  (void)::malloc_trim(0);
#endif
}

}  // namespace dos
