// Every way data and messages leave cnstool: standard output and -o files with every write,
// flush and close checked, messages on standard error, and outside text made safe to show.
#pragma once

#include <string>
#include <vector>

#include "PrintableText.h"

// Opens /dev/null on any of the descriptors 0 to 2 that is closed, so that no file opened
// later (a PC/SC socket, an -o file) becomes standard output by accident. A standard output
// found closed stays an error for the data meant for it. Call first thing in main.
void GuardStandardDescriptors();

// Writes data to standard output, whole. Returns kExitOk, or kExitOutput after an
// "output error" message with the system's reason.
int WriteStdout(const std::string& data);

// Writes data to file: an existing file that is not a regular one (a device, a FIFO) is
// written in place; otherwise a temporary file beside it is written, flushed, closed and
// renamed over it, so that a failure leaves an existing file as it was and no partial file.
// Returns kExitOk or kExitOutput after a message.
int WriteFile(const std::string& file, const std::string& data);

// WriteFile when file is given, else WriteStdout.
int WriteData(const std::string& file, const std::string& data);

// True when standard output is a terminal.
bool StdoutIsTerminal();

// "cnstool: " message "\n" on standard error (best effort: there is nowhere to report its
// own failure).
void Message(const std::string& message);

// Text from outside (card data, file names, reader names, card descriptions) for a terminal.
using cns::text::Printable;
