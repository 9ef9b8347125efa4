# Undefined behaviour stops the process at its first report.
CXXFLAGS = -g -O2 -fno-omit-frame-pointer -fsanitize=undefined -fno-sanitize-recover=all
LDFLAGS = -fsanitize=undefined
