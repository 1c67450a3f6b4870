// How cnstool tells a person what a result code means.
#pragma once

#include <string>

enum class ResultKind { Ok, CardRefused, ConnectionError };

// A status word (SW1 SW2 as the library returns it, widened from 16 bits) or a PC/SC error.
ResultKind Classify(long rc);
// "6983: PIN blocked", "SCARD_W_REMOVED_CARD: Card was removed.", ...
std::string DescribeResult(long rc);
