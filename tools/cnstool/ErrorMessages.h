// What a result code means to the person at the terminal, said for where it came from:
// opening a reader, or an operation on the card. One message per code, and its exit code.
#pragma once

#include <string>

// Opening a reader or a card (OpenPcscChannel's codes): "no reader with that name", ...
std::string DescribeOpenError(long rc);

// A card operation's result code: a status word with its ISO/IEC 7816-4 meaning, the
// library's own codes, or a PC/SC code.
std::string DescribeOperationError(long rc);

// kExitRefused for a refusal by the card (a status word, or the card's 0000), else
// kExitNoCard (the connection failed).
int ExitCodeForOperation(long rc);
