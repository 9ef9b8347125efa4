CXXFLAGS = -O3 -march=native
