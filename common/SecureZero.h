// Overwriting secrets in a way the optimiser may not drop, shared by the card library and
// KESTRO at source level (neither exports it).
#pragma once

#include <cstddef>
#include <cstring>

namespace cns::secure {

// Writes zeros that the compiler must keep: with GCC and Clang, a memset followed by a
// barrier that claims to read the memory; elsewhere, stores through a volatile pointer.
inline void SecureZero(void* buffer, std::size_t size) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    std::memset(buffer, 0, size);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (size-- > 0) {
        *p++ = 0;
    }
#endif
}

// Zeros a buffer of its owner's when it goes out of scope, on every way out.
class ScopedZero {
  public:
    ScopedZero(void* buffer, std::size_t size) noexcept : buffer_(buffer), size_(size) {}
    ~ScopedZero() { SecureZero(buffer_, size_); }
    ScopedZero(const ScopedZero&) = delete;
    ScopedZero& operator=(const ScopedZero&) = delete;

  private:
    void* buffer_;
    std::size_t size_;
};

}  // namespace cns::secure
