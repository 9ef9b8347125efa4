// The memory floor: read mx and ax, write out, with no arithmetic to speak
// of. The kernel cannot run faster than this once its arrays leave the cache.

#include <cstddef>

void streamThrough(double *__restrict out, const double *__restrict mx,
                   const double *__restrict ax, std::ptrdiff_t size) {
  for (std::ptrdiff_t i = 0; i < size; ++i) out[i] = mx[i] + ax[i];
}
