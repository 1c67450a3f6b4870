// Overwriting secrets in a way the optimiser may not drop, shared by the card library and
// KESTRO at source level (neither exports it).
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace cns_secure {

// Writes zeros through a volatile pointer, which the compiler must perform.
inline void SecureZero(void* buffer, std::size_t size) noexcept {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (size-- > 0) {
        *p++ = 0;
    }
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

// An allocator that zeros memory before giving it back, so that no reallocation or
// destruction of a container leaves secret bytes in freed memory.
template <typename T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <typename U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        SecureZero(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const ZeroingAllocator<U>&) const noexcept {
        return false;
    }
};

// Bytes that held a secret. A vector has no small-buffer storage, so every byte it ever
// held lives in memory that ZeroingAllocator clears.
using SecretBytes = std::vector<unsigned char, ZeroingAllocator<unsigned char>>;

}  // namespace cns_secure
