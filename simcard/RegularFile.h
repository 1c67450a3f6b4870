// Reads a file that a card description names, or the description itself, as the simulated
// card trusts no such file: a regular file (never a device or a FIFO, whose read would not
// end), at most a given size, read whole.
#pragma once

#include <cstddef>
#include <string>

namespace cns::sim {

// Reads the whole file at path into out when it is a regular file of at most maxSize bytes.
// Opens without waiting and checks what it opened before reading.
//   out: out (the bytes); error: why not, naming the file ("cannot open 'x': ...").
//   Returns false when the file cannot be read so.
bool ReadRegularFile(const std::string& path, std::size_t maxSize, std::string& out,
                     std::string& error);

}  // namespace cns::sim
