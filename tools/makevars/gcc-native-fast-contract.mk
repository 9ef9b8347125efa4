CXXFLAGS = -O3 -march=native -ffp-contract=fast
