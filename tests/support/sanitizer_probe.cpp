// Makes one fault of the kind named by its argument, so the build's sanitizers can be seen to
// catch it: "heap" writes past an allocation, "signed" overflows an int, "none" makes no
// fault. Built only with ORVANE_SANITIZE.

#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    // volatile: the compiler must not see the fault coming and drop it.
    volatile int one = 1;
    if (std::strcmp(argv[1], "heap") == 0) {
        char *bytes = new char[8];
        volatile int past = 8 * one;
        bytes[past] = 'x';
        std::printf("%c\n", bytes[past]);
        delete[] bytes;
    } else if (std::strcmp(argv[1], "signed") == 0) {
        volatile int largest = INT_MAX;
        const int beyond = largest + one;
        std::printf("%d\n", beyond);
    } else if (std::strcmp(argv[1], "none") != 0) {
        return 2;
    }
    return 0;
}
