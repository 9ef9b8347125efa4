// Time per value of the kernel as R calls it (makeLxInner, which picks the
// fastest path this CPU has), of the plain scalar loop it replaces, and of
// merely streaming the same bytes. Shapes are nAge x nCol.

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "makeLx.h"
#include "makeLxPaths.h"

// Times three passes over the same arrays: the scalar loop, the dispatching kernel and a bare add.
// Each benchmark builds its Tables from a shape's two arguments before the timed loop, so filling
// them is not measured, then makes one call per iteration on the same buffers. report turns the
// iteration count into values per second, which makes shapes of different sizes comparable.
void streamThrough(double *__restrict out, const double *__restrict mx,
                   const double *__restrict ax, std::ptrdiff_t size);

namespace {

struct Tables {
  int nAge, nCol;
  // mx must stay declared ahead of ax and out: members are initialised in declaration order, and
  // both take their size from it.
  std::vector<double> mx, ax, nx, out;
  Tables(int ages, int cols)
      : nAge(ages), nCol(cols), mx(static_cast<size_t>(ages) * cols),
        ax(mx.size()), nx(ages), out(mx.size()) {
    // The fixed seed gives every benchmark of one shape the same values.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int r = 0; r < nAge; ++r) nx[r] = r == 0 ? 1 : (r < 5 ? 4 : 5);
    for (size_t i = 0; i < mx.size(); ++i) {
      const int r = static_cast<int>(i % nAge);
      mx[i] = std::exp(-9.5 + 0.09 * r + 0.5 * unit(rng));
      ax[i] = nx[r] * (0.1 + 0.8 * unit(rng));
    }
  }
};

void report(benchmark::State &state, const Tables &t) {
  state.counters["values"] = static_cast<double>(t.mx.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(t.mx.size()));
}

template <void (*kernel)(double *, const double *, const double *, const double *, int, int)>
void runKernel(benchmark::State &state) {
  Tables t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    kernel(t.out.data(), t.mx.data(), t.ax.data(), t.nx.data(), t.nAge, t.nCol);
    // Makes the compiler treat the outputs as observed, so the stores count as needed work.
    benchmark::ClobberMemory();
  }
  report(state, t);
}

void stream(benchmark::State &state) {
  Tables t(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    streamThrough(t.out.data(), t.mx.data(), t.ax.data(),
                  static_cast<std::ptrdiff_t>(t.mx.size()));
    benchmark::ClobberMemory();
  }
  report(state, t);
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"nAge", "nCol"});
  // The shapes reach each AVX routine: 1 age is the open interval alone, 5 lies below the switch
  // at 16 ages, 22 and more lie above it, and 22 x 1 is a lone column.
  const int list[][2] = {{22, 1},   {22, 8},      {22, 1000},  {131, 1000},
                         {5, 100000}, {1, 100000}, {22, 100000}, {111, 10000}};
  for (const auto &shape : list) b->Args({shape[0], shape[1]});
}

}  // namespace

BENCHMARK(runKernel<velkora::makeLxPlain>)->Name("plain")->Apply(shapes);
BENCHMARK(runKernel<makeLxInner>)->Name("kernel")->Apply(shapes);
BENCHMARK(stream)->Name("stream")->Apply(shapes);

BENCHMARK_MAIN();
