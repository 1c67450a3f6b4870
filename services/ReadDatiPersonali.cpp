#include <string_view>
#include <utility>

#include "CNS.h"
#include "CnsFiles.h"
#include "DecodeHexLength.h"
#include "SelectCnsFile.h"

namespace {

constexpr int kRawRecordSize = 400;
constexpr std::size_t kHeaderChars = 6;
constexpr std::size_t kLengthChars = 2;

// Decodes the first count characters of text (fewer if it is shorter) as zero-terminated
// text: a short std::string, so no heap allocation.
int DecodeLength(std::string_view text, std::size_t count) {
    return DecodeHexLength(std::string(text.substr(0, count)).c_str());
}

}  // namespace

long CCNS::ReadDatiPersonaliRaw(std::string& output) {
    if (connection_ == nullptr) {
        return CNS_E_INVALID_CONNECTION;
    }
    // The file is selected twice, as the card's established command sequence does.
    for (int i = 0; i < 2; ++i) {
        const ExchangeResult select = SelectCnsFile(*connection_, cns::files::kPersonalDataEf);
        if (!select.succeeded) {
            return select.code;
        }
    }
    return ReadBinary(kRawRecordSize, output);
}

long CCNS::ReadDatiPersonali(std::vector<std::string>& output) {
    std::string raw;
    const long rc = ReadDatiPersonaliRaw(raw);
    if (rc != 0) {
        return rc;
    }
    // substr of a string_view throws std::out_of_range exactly where the string's would.
    std::string_view rest(raw);
    int total = DecodeLength(rest, kHeaderChars);
    rest = rest.substr(kHeaderChars);
    while (total > static_cast<int>(kHeaderChars)) {
        const int n = DecodeLength(rest, kLengthChars);
        std::string field(rest.substr(kLengthChars, static_cast<std::size_t>(n)));
        rest = rest.substr(kLengthChars + static_cast<std::size_t>(n));
        total -= n + static_cast<int>(kLengthChars);
        output.push_back(std::move(field));
    }
    return 0;
}
