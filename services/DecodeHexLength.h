// The personal-data record's length decoder. Internal to the library.
#pragma once

// Sums the values of the hex pairs of a zero-terminated text ("000123" gives 0+1+35 = 36;
// "" gives 0). Throws the int -1 on a byte that is not a hex digit and on an odd length.
int DecodeHexLength(const char* text);
