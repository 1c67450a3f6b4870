/*
 * Turns a file's bytes into the list of answers a card would give to a reader working in 128-byte
 * chunks. ReadSteps produces the read answers, and the two script functions put plain 9000 answers
 * in front of them.
 */
#include "CardFiles.h"

#include <algorithm>

namespace cns_test {

// With 300 bytes and length 400 the steps carry 128, 128 and 44 bytes, the last with 6282. With
// exactly 256 bytes the third step is empty, also with 6282.
std::vector<Step> ReadSteps(const std::string& contents, int length) {
    std::vector<Step> steps;
    for (int offset = 0; offset < length; offset += 128) {
        const std::size_t at = static_cast<std::size_t>(offset);
        if (at > contents.size()) {
            steps.push_back(Reply(0x6B00));
            break;
        }
        const std::size_t wanted = static_cast<std::size_t>(std::min(128, length - offset));
        const std::size_t count = std::min(wanted, contents.size() - at);
        steps.push_back(Reply(Bytes(contents.begin() + static_cast<std::ptrdiff_t>(at),
                                    contents.begin() + static_cast<std::ptrdiff_t>(at + count)),
                              count < wanted ? 0x6282 : 0x9000));
        // Ends the script after a short chunk, including one that was asked for short: length 4
        // gives a single 9000 step.
        if (count < 128) {
            break;
        }
    }
    return steps;
}

std::vector<Step> CertificateScript(const std::string& file) {
    std::vector<Step> steps{Reply(0x9000)};
    const std::vector<Step> header = ReadSteps(file, 4);
    steps.insert(steps.end(), header.begin(), header.end());
    if (file.size() >= 4) {
        const auto high = static_cast<unsigned char>(file[2]);
        const auto low = static_cast<unsigned char>(file[3]);
        // The length in bytes 2 and 3 leaves out the four header bytes, and the body is read again
        // from offset 0: 01 00 gives 260, so chunks of 128, 128 and 4. The cast to short makes 80
        // 00 negative, and then no body steps follow.
        const int total = static_cast<short>((high << 8) | low) + 4;
        const std::vector<Step> body = ReadSteps(file, total);
        steps.insert(steps.end(), body.begin(), body.end());
    }
    return steps;
}

std::vector<Step> PersonalDataScript(const std::string& file) {
    std::vector<Step> steps{Reply(0x9000), Reply(0x9000)};
    const std::vector<Step> body = ReadSteps(file, 400);
    steps.insert(steps.end(), body.begin(), body.end());
    return steps;
}

}  // namespace cns_test
