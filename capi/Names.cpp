// cns_holder_key and cns_check_name: the holder layer's own names, so that no binding keeps
// a copy of them.
#include <string>
#include <vector>

#include "Boundary.h"
#include "cns_c.h"
#include "Holder.h"

namespace {

// On entry *length is the buffer's capacity; it is saved, then zeroed, so a bad index leaves 0
// behind. A caller can list the names by counting up from 0 until CNSC_E_INVALID_ARGUMENT.
int32_t CopyName(const std::vector<std::string>& names, uint32_t index, char* buffer,
                 uint32_t* length) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    if (index >= names.size()) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const std::string& name = names[index];
    // The length includes the terminating NUL: a 4-byte name reports 5.
    return cns::capi::CopyOut(name.data(), name.size(), true, buffer, capacity, length);
}

}  // namespace

extern "C" int32_t CNS_CALL cns_holder_key(uint32_t index, char* buffer, uint32_t* length) {
    return cns::capi::Guarded([&] {
        // Built on the first call, inside Guarded, so an allocation failure becomes a result code
        // and the next call tries again.
        static const std::vector<std::string> keys(
            cns::holder::kFieldKeys, cns::holder::kFieldKeys + cns::holder::kNamedFields);
        return CopyName(keys, index, buffer, length);
    });
}

extern "C" int32_t CNS_CALL cns_check_name(uint32_t index, char* buffer, uint32_t* length) {
    return cns::capi::Guarded([&] {
        static const std::vector<std::string> names = cns::holder::CheckNames();
        return CopyName(names, index, buffer, length);
    });
}
