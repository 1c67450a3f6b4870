// The readers' names: the list the service gives, and the one a wanted name picks.
#include <algorithm>

#include "KESTROPcsc.h"
#include "PcscSupport.h"

namespace KESTRO {
namespace pcsc {

long ReaderNames(const Context& context, std::vector<std::string>& names) {
    names.clear();
    // One round trip to the service in the common case: a first buffer that holds the names
    // of a few readers; a longer list is asked for again at the size the service tells.
    DWORD size = 1024;
    ReaderText buffer(size, '\0');
    LONG rv = ListReaderTexts(context.get(), nullptr, &buffer[0], &size);
    if (rv == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) {
        buffer.assign(size, '\0');
        rv = ListReaderTexts(context.get(), nullptr, &buffer[0], &size);
    }
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
        return 0;
    }
    if (rv != SCARD_S_SUCCESS) {
        return Code(rv);
    }
    buffer.resize(std::min<std::size_t>(size, buffer.size()));
    // A multi-string: names separated by zero characters, ended by an empty one.
    for (std::size_t start = 0; start < buffer.size() && buffer[start] != '\0';) {
        const std::size_t end = buffer.find('\0', start);
        names.push_back(FromReaderText(buffer.substr(start, end - start)));
        start = end + 1;
    }
    return 0;
}

long EstablishAndList(Context& context, std::vector<std::string>& names) {
    names.clear();
    const long rc = context.establish();
    return rc != 0 ? rc : ReaderNames(context, names);
}

}  // namespace pcsc

long MatchReader(const std::vector<std::string>& names, const std::string& wanted,
                 std::string& chosen) {
    for (const std::string& name : names) {
        if (name == wanted) {
            chosen = name;
            return 0;
        }
    }
    const std::string* match = nullptr;
    for (const std::string& name : names) {
        if (name.find(wanted) != std::string::npos) {
            if (match != nullptr) {
                return kErrInvalidValue;
            }
            match = &name;
        }
    }
    if (match == nullptr) {
        return kErrUnknownReader;
    }
    chosen = *match;
    return 0;
}

}  // namespace KESTRO
