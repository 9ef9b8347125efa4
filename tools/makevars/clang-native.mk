CXX = clang++
CXXFLAGS = -O2 -march=native
