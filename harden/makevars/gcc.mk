# The package built by GCC with warnings on and turned into errors, whichever
# C++ standard R picks.
CXX = g++
CXX11 = g++ -std=gnu++11
CXX14 = g++ -std=gnu++14
CXX17 = g++ -std=gnu++17
CXX20 = g++ -std=gnu++20
CXXFLAGS = -g -O2 -Wall -Wextra -pedantic -Werror
CXX11FLAGS = $(CXXFLAGS)
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
CXX20FLAGS = $(CXXFLAGS)
