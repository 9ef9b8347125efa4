# Out-of-bounds and use-after-free accesses stop the process at the first report.
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address
LDFLAGS = -fsanitize=address
