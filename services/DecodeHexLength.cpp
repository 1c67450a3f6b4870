#include "DecodeHexLength.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    throw -1;  // also the terminating zero standing as the second digit of a pair
}

}  // namespace

int DecodeHexLength(const char* text) {
    int sum = 0;
    for (const char* pair = text; *pair != '\0'; pair += 2) {
        const int low = HexDigit(pair[1]);
        const int high = HexDigit(pair[0]);
        sum += 16 * high + low;
    }
    return sum;
}
