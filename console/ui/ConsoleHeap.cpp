#include "ConsoleHeap.h"

#include <malloc.h>

void SetUpConsoleHeap() {
    // Setting the threshold also turns off glibc's raising of it (and of the
    // trim threshold) as mapped blocks are freed.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(MappedBlockBytes));
}
