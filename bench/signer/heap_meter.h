// Counts the bytes this process holds from malloc (glibc), with a resettable
// high-water mark: the benchmark's measure of peak memory.
#pragma once

#include <cstddef>

namespace dorvel::bench {

std::size_t heapInUse();
std::size_t heapPeak();
void resetHeapPeak();  // peak := bytes in use now

}  // namespace dorvel::bench
