// The smallest C++ program that prints one line: the process floor beside orvex,
// linked the same way (static).
#include <cstdio>

int main() {
    std::fputs("Service echo: found\n", stdout);
    return 0;
}
