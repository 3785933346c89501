// Command-line probe over the real code, for tests and for checks on real data.
//   probe header FILE      outcome of reading one file's header
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe header FILE\n");
        return 2;
    }
    std::fprintf(stderr, "probe: unknown command %s\n", argv[1]);
    return 2;
}
