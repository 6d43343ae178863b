/* The C side of the start-up benchmark: the same line through puts. */
#include <stdio.h>

int main(void) {
    puts("hello, world");
    return 0;
}
