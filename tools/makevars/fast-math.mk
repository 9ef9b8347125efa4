CXXFLAGS = -O2 -ffast-math
