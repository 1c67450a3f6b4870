// Reading a PIN without it ever showing: from a prompt with echo off, or one line of stdin.
#pragma once

#include <string>

// Reads one line into pin (cleared first; reserved up front so that it never reallocates and
// leaves copies behind). With prompt non-null and stdin a terminal, prints the prompt on
// stderr and turns echo off while reading. Returns false at end of input or when the line
// holds more than maxLength bytes (what was read is wiped).
bool ReadPin(const char* prompt, std::string& pin, std::size_t maxLength);

bool StdinIsTerminal();

// Overwrites the PIN's bytes with zeros and empties it.
void WipePin(std::string& pin);
