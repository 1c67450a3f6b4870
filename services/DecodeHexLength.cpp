#include "DecodeHexLength.h"

#include "KESTRO.h"

namespace {

int HexDigit(char c) {
    const int value = KESTRO::HexDigitValue(c);
    if (value < 0) {
        throw -1;  // also the terminating zero standing as the second digit of a pair
    }
    return value;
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
