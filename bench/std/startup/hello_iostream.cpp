// The C++ side of the start-up benchmark (glibc and libstdc++): the line
// through std::cout.
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}
