// The kernel on the largest tables an int can count, each array ending
// exactly where an inaccessible page begins: a read or write one past the
// end crashes, and, built with UndefinedBehaviorSanitizer, an index that
// overflows stops the run. The arrays are 16 GiB each but cost next to no
// memory: the inputs are untouched zero pages, read-only, and the output is
// one small shared buffer mapped again and again. Only the last values of
// each array are real memory, with real values, and the last outputs are
// compared with the plain loop on those values alone.
//
// Usage: bounds PATH NAGE NCOL, PATH being "kernel" (what R calls) or
// "plain" (the scalar loop).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "makeLx.h"
#include "makeLxPaths.h"

namespace {

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
// Values at the end of each array that are real, and outputs checked.
const std::size_t tailCount = 1024;
// The output's shared buffer; many mappings of it make the 16 GiB.
const std::size_t window = std::size_t(1) << 22;

void fail(const char *what) {
  std::perror(what);
  std::exit(2);
}

std::size_t roundUp(std::size_t bytes) { return (bytes + page - 1) / page * page; }

// Room for n doubles followed by an inaccessible page; returns where the
// doubles start, so that they end at that page.
char *reserve(std::size_t n, double **data) {
  const std::size_t span = roundUp(n * sizeof(double));
  void *base = mmap(nullptr, span + page, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) fail("mmap");
  *data = reinterpret_cast<double *>(static_cast<char *>(base) + span - n * sizeof(double));
  return static_cast<char *>(base);
}

char *pageOf(const double *p) {
  return reinterpret_cast<char *>(reinterpret_cast<std::uintptr_t>(p) / page * page);
}

struct Mapping {
  char *base;
  std::size_t bytes;
};
std::vector<Mapping> mappings;

// Maps [from, to) to the buffer again and again, the page tables filled in
// at once, quicker than a fault per page.
void alias(char *from, char *to, int buffer, int protection) {
  for (char *p = from; p < to; p += window) {
    const std::size_t length = to - p < static_cast<std::ptrdiff_t>(window) ? to - p : window;
    if (mmap(p, length, protection, MAP_SHARED | MAP_FIXED | MAP_POPULATE, buffer, 0) == MAP_FAILED)
      fail("mmap of a buffer");
  }
}

// n read-only doubles, zero but for the last values, which are tail's.
const double *input(std::size_t n, const std::vector<double> &tail) {
  double *data;
  char *base = reserve(n, &data);
  char *end = reinterpret_cast<char *>(data + n);
  mappings.push_back({base, static_cast<std::size_t>(end - base) + page});
  if (n == 0) return data;
  // Untouched pages read as the one shared zero page, or, where the kernel
  // allows, one huge zero page per 2 MiB: far fewer page table entries.
  madvise(base, end - base, MADV_HUGEPAGE);
  double *first = data + n - tail.size();
  char *own = pageOf(first);
  if (mprotect(own, end - own, PROT_READ | PROT_WRITE) != 0) fail("mprotect");
  std::memcpy(first, tail.data(), tail.size() * sizeof(double));
  if (mprotect(base, end - base, PROT_READ) != 0) fail("mprotect");
#ifdef MADV_POPULATE_READ
  // Filled in at once, quicker than a fault per page.
  madvise(base, end - base, MADV_POPULATE_READ);
#endif
  return data;
}

// n writable doubles. All but the pages holding the last `checked` ones
// are mappings of one shared buffer, so writing them all costs one buffer.
double *output(std::size_t n, std::size_t checked, int buffer) {
  double *data;
  char *base = reserve(n, &data);
  char *end = reinterpret_cast<char *>(data + n);
  mappings.push_back({base, static_cast<std::size_t>(end - base) + page});
  char *own = pageOf(data + n - checked);
  alias(base, own, buffer, PROT_READ | PROT_WRITE);
  if (mprotect(own, end - own, PROT_READ | PROT_WRITE) != 0) fail("mprotect");
  return data;
}

// Positive rates, a-values and widths, from a fixed sequence.
std::vector<double> values(std::size_t n, double low, double high, std::uint64_t seed) {
  std::vector<double> v(n);
  for (double &x : v) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    x = low + (high - low) * static_cast<double>(seed >> 11) / 9007199254740992.0;
  }
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s kernel|plain NAGE NCOL\n", argv[0]);
    return 2;
  }
  const bool plain = std::strcmp(argv[1], "plain") == 0;
  const long ages = std::strtol(argv[2], nullptr, 10), cols = std::strtol(argv[3], nullptr, 10);
  if (ages < 1 || cols < 1 || ages * cols > 2147483647L) {
    std::fprintf(stderr, "NAGE and NCOL must be positive with a product that fits an int\n");
    return 2;
  }
  const int nAge = static_cast<int>(ages), nCol = static_cast<int>(cols);
  const std::size_t size = static_cast<std::size_t>(ages) * cols;
  // The checked outputs are whole columns or the end of the last one, so
  // the plain loop can compute them from the real values alone: above
  // them every rate is 0, so survivors stay at 1.
  const std::size_t checked = size < tailCount ? size : tailCount;
  if (static_cast<std::size_t>(nAge) < checked && checked % nAge != 0) {
    std::fprintf(stderr, "NAGE must divide %zu or exceed it\n", checked);
    return 2;
  }
  const std::size_t widths = nAge - 1;
  const std::vector<double> mxTail = values(checked, 1e-4, 1.5, 1);
  const std::vector<double> axTail = values(checked, 0, 5, 2);
  std::vector<double> nxTail = values(widths < checked ? widths : checked - 1, 1, 5, 3);

  const int buffer = memfd_create("velkora-output", 0);
  if (buffer < 0 || ftruncate(buffer, window) != 0) fail("memfd");
  const double *mx = input(size, mxTail);
  const double *ax = input(size, axTail);
  const double *nx = input(widths, nxTail);
  double *out = output(size, checked, buffer);
  double *mine = out + size - checked;
  for (std::size_t i = 0; i < checked; ++i) mine[i] = -12345.678;

  if (plain)
    velkora::makeLxPlain(out, mx, ax, nx, nAge, nCol);
  else
    makeLxInner(out, mx, ax, nx, nAge, nCol);

  // The same values as a small table of their own.
  const int smallAge = static_cast<std::size_t>(nAge) < checked ? nAge : static_cast<int>(checked);
  const int smallCol = static_cast<int>(checked / smallAge);
  std::vector<double> smallNx(smallAge > 1 ? smallAge - 1 : 1, 0.0);
  std::copy(nxTail.end() - (smallAge - 1), nxTail.end(), smallNx.begin());
  std::vector<double> want(checked);
  velkora::makeLxPlain(want.data(), mxTail.data(), axTail.data(), smallNx.data(), smallAge, smallCol);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < checked; ++i)
    if (std::memcmp(&mine[i], &want[i], sizeof(double)) != 0) {
      if (wrong++ < 5)
        std::fprintf(stderr, "output %zu from the end: got %a, want %a\n", checked - i, mine[i], want[i]);
    }
  for (const Mapping &m : mappings) munmap(m.base, m.bytes);
  close(buffer);
  std::printf("%s %d x %d: %s (last %zu values checked)\n", argv[1], nAge, nCol,
              wrong ? "WRONG" : "ok", checked);
  return wrong ? 1 : 0;
}
