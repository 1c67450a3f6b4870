// cnstool's exit codes, as its help and the README list them.
#pragma once

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;    // the card refused a command
constexpr int kExitUsage = 2;      // bad arguments, or a PIN refused before it was sent
constexpr int kExitNoCard = 3;     // no reader, no card, the card busy, or a connection error
constexpr int kExitMalformed = 4;  // the card's data is malformed (what was read is still shown)
constexpr int kExitOutput = 5;     // the output could not be written
