#pragma once
// Clears key schedules when a cipher object goes away, in a way the optimiser keeps.
#include <string.h>
#include <cstddef>

namespace pelorin::cipher {

inline void WipeKeyMaterial(void* p, std::size_t n) { explicit_bzero(p, n); }

}  // namespace pelorin::cipher
