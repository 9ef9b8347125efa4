// The installed shared library exports the kernel under its plain C name,
// and nothing but it, R's init function and the .Call entry.

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "makeLx.h"

// Loads the built library at run time and checks it from outside. One test looks the kernel up by
// its unmangled name and runs it on two columns of three ages. The other lists the defined dynamic
// symbols and compares them as a set, so an extra export fails just as a lost one does.
TEST(Export, KernelIsCallableThroughDlsym) {
  void *library = dlopen(VELKORA_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Kernel = decltype(&makeLxInner);
  Kernel kernel = reinterpret_cast<Kernel>(dlsym(library, "makeLxInner"));
  ASSERT_NE(kernel, nullptr) << dlerror();

  const double mx[] = {0.5, 0.5, 0.25, 0, 1, 0.5};
  const double ax[] = {1, 0, 123, 2, 1, -7};
  const double nx[] = {3, 2};
  double out[6] = {0};
  kernel(out, mx, ax, nx, 3, 2);
  // First value: q = 3 * 0.5 / ((3 - 1) * 0.5 + 1) = 0.75, so 0.25 survive and 0.75 * 1 + 3 * 0.25
  // = 1.5.
  const double want[] = {1.5, 0.25, 0.5, 3, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
  dlclose(library);
}

TEST(Export, OnlyTheThreeEntryPointsAreExported) {
  const std::string command =
      std::string(VELKORA_NM) + " -D --defined-only '" + VELKORA_SO + "'";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::set<std::string> exported;
  // The 399 in the scan format leaves room in name for the terminating null.
  char line[512], type, name[400];
  while (std::fgets(line, sizeof line, pipe))
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2) exported.insert(name);
  ASSERT_EQ(pclose(pipe), 0) << command;
  const std::set<std::string> want = {"R_init_velkora", "makeLxInner", "makeLxInner_R"};
  EXPECT_EQ(exported, want);
}
