// The rules every C entry point follows at the boundary: no exception leaves it, and data
// goes out through a caller's buffer with a size query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "cns_c.h"

namespace cns::capi {

// Runs body and turns any exception into a result code: nothing thrown crosses into C.
template <typename Body>
int32_t Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return CNSC_E_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return CNSC_E_OUT_OF_MEMORY;
    } catch (...) {
        return CNSC_E_INTERNAL;
    }
}

// A library result code as the C interface returns it: every code fits 32 bits.
inline int32_t ToCode(long rc) {
    return static_cast<int32_t>(rc);
}

// Copies size bytes of data, and a terminating NUL when text is set, into the caller's
// buffer of capacity bytes; a NULL buffer asks for the size, as in PC/SC.
//   out: *length, the bytes written, or needed (buffer NULL or too small).
//   Returns 0 (written, or the size given for a NULL buffer), or CNSC_E_BUFFER_TOO_SMALL
//   (nothing written).
inline int32_t CopyOut(const void* data, std::size_t size, bool text, void* buffer,
                       uint32_t capacity, uint32_t* length) {
    const std::size_t needed = size + (text ? 1 : 0);
    if (needed > UINT32_MAX) {
        return CNSC_E_OUT_OF_MEMORY;  // no caller could hold it
    }
    if (buffer == nullptr || needed > capacity) {
        *length = static_cast<uint32_t>(needed);
        return buffer == nullptr ? CNSC_OK : CNSC_E_BUFFER_TOO_SMALL;
    }
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (size > 0) {
        std::memcpy(out, data, size);
    }
    if (text) {
        out[size] = '\0';
    }
    *length = static_cast<uint32_t>(needed);
    return CNSC_OK;
}

}  // namespace cns::capi
