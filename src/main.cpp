#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "Brevalt Orvisca: the viewer window is not built yet.\n");
    return 0;
}
