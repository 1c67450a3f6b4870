// The C interface over the card library: a handle owns its connection and a CCNS on it.
#include "cns_c.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Boundary.h"
#include "CNS.h"
#include "DemoCard.h"
#include "Holder.h"
#include "KESTROPcsc.h"
#include "SecureZero.h"
#include "Simulated.h"

static_assert(CNSC_E_NO_STATUS_WORD == CNS_E_NO_STATUS_WORD, "one value for one code");
static_assert(CNSC_SW_WRONG_LENGTH == CNS_SW_WRONG_LENGTH, "one value for one code");
static_assert(CNSC_SW_END_OF_FILE == CNS_SW_END_OF_FILE, "one value for one code");
static_assert(CNSC_E_INTERNAL == KESTRO::kErrInternal, "one value for one code");
static_assert(CNSC_E_UNKNOWN_READER == KESTRO::kErrUnknownReader, "one value for one code");
static_assert(CNSC_E_TIMEOUT == KESTRO::kErrTimeout, "one value for one code");
static_assert(CNSC_E_SHARING_VIOLATION == KESTRO::kErrSharingViolation, "one value for one code");
static_assert(CNSC_E_NO_SMARTCARD == KESTRO::kErrNoSmartcard, "one value for one code");
static_assert(CNSC_E_NO_SERVICE == KESTRO::kErrNoService, "one value for one code");
static_assert(CNSC_E_NO_READERS_AVAILABLE == KESTRO::kErrNoReadersAvailable,
              "one value for one code");
static_assert(CNSC_E_RESET_CARD == KESTRO::kErrResetCard, "one value for one code");
static_assert(CNSC_E_REMOVED_CARD == KESTRO::kErrRemovedCard, "one value for one code");

struct cns_card {
    cns_card(std::unique_ptr<KESTRO::CSmartCardConnection> open, unsigned long sharingWaitMs)
        : connection(std::move(open)), cns(connection.get()), waitMs(sharingWaitMs) {}

    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    CCNS cns;                         // bound to connection
    unsigned long waitMs;             // how long an operation waits for another's exclusive use
    std::vector<std::string> fields;  // of the last cns_read_personal
    bool recordRead = false;          // fields hold a record
    std::vector<cns::holder::Check> checks;  // of the last cns_check_holder on that record
};

int32_t cns::capi::Adopt(std::unique_ptr<KESTRO::CSmartCardConnection> connection,
                         unsigned long waitMs, cns_card** card) {
    *card = new cns_card(std::move(connection), waitMs);
    return CNSC_OK;
}

namespace {

using cns::capi::Adopt;
using cns::capi::CopyOut;
using cns::capi::Guarded;
using cns::capi::ToCode;

// Another program's exclusive use of the card is waited for at least this long.
constexpr unsigned long kMinSharingWaitMs = 2000;

// One card operation, inside a transaction; redone once after a reset by another program.
long InTransaction(cns_card& card, const std::function<long()>& operation) {
    return KESTRO::RunInTransaction(*card.connection, card.waitMs, operation, nullptr);
}

// The tries left that a VERIFY's result code tells.
int32_t TriesLeft(long rc) {
    if (rc >= 0x63C0 && rc <= 0x63CF) {
        return static_cast<int32_t>(rc - 0x63C0);
    }
    return rc == CNSC_SW_PIN_BLOCKED ? 0 : -1;
}

// Holds the library's copy of a PIN: reserved once, so the string never reallocates and
// its one buffer (inside the string object for a short PIN) is wiped on every way out.
class PinCopy {
  public:
    PinCopy(const uint8_t* pin, std::size_t length) {
        value_.reserve(length);
        value_.assign(reinterpret_cast<const char*>(pin), length);
    }
    ~PinCopy() { cns::secure::SecureZero(&value_[0], value_.size()); }
    PinCopy(const PinCopy&) = delete;
    PinCopy& operator=(const PinCopy&) = delete;
    std::string& value() { return value_; }

  private:
    std::string value_;
};

// Reads one whole file, inside a transaction.
long ReadFile(cns_card& card, long (CCNS::*read)(std::string&), std::string& data) {
    return InTransaction(card, [&] {
        data.clear();  // a run cut off by a reset may have appended part of the file
        return (card.cns.*read)(data);
    });
}

// Reads one file's bytes into the caller's buffer.
int32_t ReadFileBytes(cns_card* card, long (CCNS::*read)(std::string&), uint8_t* buffer,
                      uint32_t* length) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    if (card == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return Guarded([&]() -> int32_t {
        std::string data;
        const long rc = ReadFile(*card, read, data);
        if (rc != 0) {
            return ToCode(rc);
        }
        return CopyOut(data.data(), data.size(), false, buffer, capacity, length);
    });
}

}  // namespace

extern "C" {

const char* CNS_CALL cns_version(void) {
    return CNS_VERSION;
}

int32_t CNS_CALL cns_list_readers(char* buffer, uint32_t* length) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    return Guarded([&]() -> int32_t {
        std::vector<KESTRO::ReaderInfo> readers;
        const long rc = KESTRO::ListReaders(readers);
        if (rc != 0) {
            return ToCode(rc);
        }
        std::string names;  // each name with its NUL; CopyOut adds the empty one that ends them
        for (const KESTRO::ReaderInfo& reader : readers) {
            names += reader.name;
            names += '\0';
        }
        return CopyOut(names.data(), names.size(), true, buffer, capacity, length);
    });
}

namespace {

// Opening a reader is the one place where PC/SC's invalid-value code means an ambiguous name.
int32_t ReaderCode(long rc) {
    return rc == KESTRO::kErrInvalidValue ? CNSC_E_AMBIGUOUS_READER : ToCode(rc);
}

}  // namespace

int32_t CNS_CALL cns_open(const char* reader, uint32_t timeout_ms, cns_card** card) {
    if (card == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    *card = nullptr;
    return Guarded([&]() -> int32_t {
        const unsigned long waitMs = std::max<unsigned long>(timeout_ms, kMinSharingWaitMs);
        KESTRO::PcscOpenOptions options;
        options.reader = reader != nullptr ? reader : "";
        options.timeoutMs = timeout_ms;
        options.sharingWaitMs = waitMs;
        std::unique_ptr<KESTRO::CCardChannel> channel;
        const long rc = KESTRO::OpenPcscChannel(options, channel);
        if (rc != 0) {
            return ReaderCode(rc);
        }
        return Adopt(std::make_unique<KESTRO::CSmartCardConnection>(std::move(channel)), waitMs,
                     card);
    });
}

int32_t CNS_CALL cns_wait_for_card(const char* reader, uint32_t timeout_ms, char* reader_out,
                                   uint32_t* length) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    return Guarded([&]() -> int32_t {
        std::string chosen;
        const long rc = KESTRO::WaitForCard(reader != nullptr ? reader : "", timeout_ms, chosen);
        if (rc != 0) {
            return ReaderCode(rc);
        }
        return CopyOut(chosen.data(), chosen.size(), true, reader_out, capacity, length);
    });
}

int32_t CNS_CALL cns_open_simulated(const char* description_path, cns_card** card) {
    if (card == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    *card = nullptr;
    return Guarded([&]() -> int32_t {
        cns::sim::CardDescription description;
        if (description_path == nullptr) {
            description = cns::sim::DemoCard();
        } else {
            std::string error;
            if (!cns::sim::LoadCardDescription(description_path, description, error)) {
                return CNSC_E_CARD_DESCRIPTION;
            }
        }
        return cns::capi::OpenSimulated(description, card);
    });
}

void CNS_CALL cns_close(cns_card* card) {
    delete card;
}

int32_t CNS_CALL cns_verify_pin(cns_card* card, uint8_t reference, const uint8_t* pin,
                                uint32_t pin_length, int32_t* tries_left) {
    if (tries_left != nullptr) {
        *tries_left = -1;
    }
    if (card == nullptr || pin == nullptr || pin_length == 0) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return Guarded([&]() -> int32_t {
        // The library refuses a PIN over 255 bytes unsent; one byte more than that is
        // enough for it to tell, and spares copying a huge buffer.
        PinCopy copy(pin, std::min<std::size_t>(pin_length, KESTRO::kMaxCommandData + 1));
        // From here the card may be left verified: closing the handle resets it.
        card->connection->channel()->setDisposition(KESTRO::Disposition::Reset);
        const long rc =
            InTransaction(*card, [&] { return card->cns.VerifyPIN(reference, copy.value()); });
        if (tries_left != nullptr) {
            *tries_left = TriesLeft(rc);
        }
        return ToCode(rc);
    });
}

int32_t CNS_CALL cns_read_certificate(cns_card* card, uint8_t* buffer, uint32_t* length) {
    return ReadFileBytes(card, &CCNS::ReadCertificato, buffer, length);
}

int32_t CNS_CALL cns_read_personal_raw(cns_card* card, uint8_t* buffer, uint32_t* length) {
    return ReadFileBytes(card, &CCNS::ReadDatiPersonaliRaw, buffer, length);
}

int32_t CNS_CALL cns_read_personal(cns_card* card, uint32_t* field_count) {
    if (field_count != nullptr) {
        *field_count = 0;
    }
    if (card == nullptr || field_count == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    card->fields.clear();
    card->recordRead = false;
    card->checks.clear();
    return Guarded([&]() -> int32_t {
        std::vector<std::string> fields;
        long rc = 0;
        try {
            rc = InTransaction(*card, [&] {
                fields.clear();
                return card->cns.ReadDatiPersonali(fields);
            });
        } catch (int) {  // a length that is not hex
            return CNSC_E_MALFORMED_RECORD;
        } catch (const std::out_of_range&) {  // a record shorter than its lengths claim
            return CNSC_E_MALFORMED_RECORD;
        }
        if (rc != 0) {
            return ToCode(rc);
        }
        card->fields = std::move(fields);
        card->recordRead = true;
        *field_count = static_cast<uint32_t>(card->fields.size());
        return CNSC_OK;
    });
}

int32_t CNS_CALL cns_personal_field(cns_card* card, uint32_t index, char* buffer,
                                    uint32_t* length) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    if (card == nullptr || index >= card->fields.size()) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const std::string& field = card->fields[index];
    return CopyOut(field.data(), field.size(), true, buffer, capacity, length);
}

int32_t CNS_CALL cns_holder_field(cns_card* card, const char* key, char* buffer, uint32_t* length) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    if (card == nullptr || key == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return Guarded([&]() -> int32_t {
        const std::string name = key;
        const cns::holder::HolderRecord record = cns::holder::DecodeRecord(card->fields);
        if (const cns::holder::HolderField* field = record.Find(name)) {
            return CopyOut(field->text.data(), field->text.size(), true, buffer, capacity, length);
        }
        for (const cns::holder::Check& check : card->checks) {
            if (name == check.name) {
                const std::string result = cns::holder::CheckResultName(check.result);
                return CopyOut(result.data(), result.size(), true, buffer, capacity, length);
            }
            if (name == check.name + ".detail") {
                return CopyOut(check.detail.data(), check.detail.size(), true, buffer, capacity,
                               length);
            }
        }
        return CNSC_E_INVALID_ARGUMENT;
    });
}

int32_t CNS_CALL cns_check_holder(cns_card* card, uint32_t* failed) {
    if (failed != nullptr) {
        *failed = 0;
    }
    if (card == nullptr || !card->recordRead) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    card->checks.clear();
    return Guarded([&]() -> int32_t {
        std::string der;
        const long rc = ReadFile(*card, &CCNS::ReadCertificato, der);
        if (rc != 0 && !KESTRO::IsStatusWord(rc)) {
            return ToCode(rc);
        }
        card->checks = cns::holder::RunChecks(cns::holder::DecodeRecord(card->fields),
                                              cns::holder::CertificateStatusOf(rc, der),
                                              static_cast<std::int64_t>(std::time(nullptr)));
        if (failed != nullptr) {
            *failed = static_cast<uint32_t>(std::count_if(
                card->checks.begin(), card->checks.end(), [](const cns::holder::Check& check) {
                    return check.result == cns::holder::CheckResult::Failed;
                }));
        }
        return CNSC_OK;
    });
}

}  // extern "C"
