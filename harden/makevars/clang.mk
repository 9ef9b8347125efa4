# The package built by clang, warnings on, whichever C++ standard R picks.
CXX = clang++
CXX11 = clang++ -std=gnu++11
CXX14 = clang++ -std=gnu++14
CXX17 = clang++ -std=gnu++17
CXX20 = clang++ -std=gnu++20
CXXFLAGS = -g -O2 -Wall -Wextra -pedantic
CXX11FLAGS = $(CXXFLAGS)
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
CXX20FLAGS = $(CXXFLAGS)
