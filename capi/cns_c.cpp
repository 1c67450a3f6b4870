// The C interface over the card session: a handle names a card (its session, and what the
// last reads returned) in a registry of live handles, and each call runs alone on it.
#include "cns_c.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "Boundary.h"
#include "CardSession.h"
#include "CNS.h"
#include "Holder.h"
#include "KESTROPcsc.h"
#include "PinOperations.h"
#include "SecureZero.h"
#include "Simulated.h"
#include "Trust.h"

static_assert(CNSC_E_NO_STATUS_WORD == CNS_E_NO_STATUS_WORD, "one value for one code");
static_assert(CNSC_SW_WRONG_LENGTH == CNS_SW_WRONG_LENGTH, "one value for one code");
static_assert(CNSC_SW_END_OF_FILE == CNS_SW_END_OF_FILE, "one value for one code");
static_assert(CNSC_E_INTERNAL == KESTRO::kErrInternal, "one value for one code");
static_assert(CNSC_E_CANCELLED == KESTRO::kErrCancelled, "one value for one code");
static_assert(CNSC_E_UNKNOWN_READER == KESTRO::kErrUnknownReader, "one value for one code");
static_assert(CNSC_E_TIMEOUT == KESTRO::kErrTimeout, "one value for one code");
static_assert(CNSC_E_SHARING_VIOLATION == KESTRO::kErrSharingViolation, "one value for one code");
static_assert(CNSC_E_NO_SMARTCARD == KESTRO::kErrNoSmartcard, "one value for one code");
static_assert(CNSC_E_NO_SERVICE == KESTRO::kErrNoService, "one value for one code");
static_assert(CNSC_E_NO_READERS_AVAILABLE == KESTRO::kErrNoReadersAvailable,
              "one value for one code");
static_assert(CNSC_E_RESET_CARD == KESTRO::kErrResetCard, "one value for one code");
static_assert(CNSC_E_REMOVED_CARD == KESTRO::kErrRemovedCard, "one value for one code");

namespace {

using cns::capi::Adopt;
using cns::capi::CopyOut;
using cns::capi::Guarded;
using cns::capi::ToCode;

// Another program's exclusive use of the card is waited for at least this long.
constexpr unsigned long kMinSharingWaitMs = 2000;

// This process: a forked child inherits the parent's handles, whose connections it must
// not close. Windows has no fork.
long ProcessId() {
#if defined(_WIN32)
    return 0;
#else
    return static_cast<long>(getpid());
#endif
}

// The two files a caller reads as bytes.
enum class File { Certificate, PersonalRaw };

// What a size query read, for the read with a buffer that may follow it.
struct Kept {
    File file;
    std::string bytes;
};

// What a handle names: the card's session, and what the last reads returned.
struct Card {
    explicit Card(std::unique_ptr<cns::CardSession> open) : session(std::move(open)) {}

    // Closes the card (reset if a PIN was presented); later calls find the card closed.
    void close() { session.reset(); }

    std::mutex mutex;                           // one call at a time
    std::unique_ptr<cns::CardSession> session;  // null once closed
    std::vector<std::string> fields;            // of the last cns_read_personal
    bool recordRead = false;                    // fields hold a record
    std::vector<cns::holder::Check> checks;     // of the last cns_check_holder on that record
    std::optional<Kept> kept;                   // of a size query, until the next call
    std::optional<Kept> taken;                  // during a call: what the call before it kept
    const long process = ProcessId();           // that opened it
};

// The live handles. A handle is a number, never an address, and never given out twice, so a
// closed handle cannot name a card opened after it.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Card>> cards;
    std::uintptr_t last = 0;
};

Registry& Cards() {
    static Registry registry;
    return registry;
}

std::uintptr_t Number(cns_card* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// A forked child's copy of its parent's handle is not live in the child: a call on it would
// share the parent's connection, a close would close it.
std::shared_ptr<Card> Find(cns_card* handle) {
    Registry& registry = Cards();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.cards.find(Number(handle));
    return found != registry.cards.end() && found->second->process == ProcessId() ? found->second
                                                                                  : nullptr;
}

// Closes a card taken out of the registry, unless it is a forked child's copy of its
// parent's: that one is kept as it is until the process is gone.
void Close(std::shared_ptr<Card> card) {
    if (card->process != ProcessId()) {
        static auto* inherited = new std::vector<std::shared_ptr<Card>>;
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        inherited->push_back(std::move(card));
        return;
    }
    // After the call under way on it, if any; calls still waiting then find it closed.
    std::lock_guard<std::mutex> lock(card->mutex);
    card->close();
}

// Closes every live handle when the process exits normally, so that a program that forgot
// cns_close leaves no card verified behind it.
void CloseAll() {
    std::unordered_map<std::uintptr_t, std::shared_ptr<Card>> cards;
    {
        Registry& registry = Cards();
        std::lock_guard<std::mutex> lock(registry.mutex);
        cards.swap(registry.cards);
    }
    for (auto& entry : cards) {
        Close(std::move(entry.second));
    }
}

}  // namespace

int32_t cns::capi::Adopt(std::unique_ptr<cns::CardSession> session, cns_card** card) {
    Registry& registry = Cards();  // built before the hook is set: destroyed after it ran
    static const int hooked = std::atexit(CloseAll);
    (void)hooked;
    auto opened = std::make_shared<Card>(std::move(session));
    std::lock_guard<std::mutex> lock(registry.mutex);
    do {
        ++registry.last;
    } while (registry.last == 0 || registry.cards.count(registry.last) != 0);
    registry.cards.emplace(registry.last, std::move(opened));
    *card = reinterpret_cast<cns_card*>(registry.last);
    return CNSC_OK;
}

namespace {

// Runs body on the live card a handle names, alone on it; CNSC_E_INVALID_HANDLE for a handle
// that is not live (never opened, closed, closed while this call waited for its turn). What
// a size query kept is offered to this call alone (as card.taken), then forgotten.
template <typename Body>
int32_t WithCard(cns_card* handle, Body&& body) {
    return Guarded([&]() -> int32_t {
        const std::shared_ptr<Card> card = Find(handle);
        if (card == nullptr) {
            return CNSC_E_INVALID_HANDLE;
        }
        std::lock_guard<std::mutex> lock(card->mutex);
        if (card->session == nullptr) {
            return CNSC_E_INVALID_HANDLE;
        }
        card->taken = std::exchange(card->kept, std::nullopt);
        const int32_t rc = body(*card);
        card->taken.reset();
        return rc;
    });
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

// A call that copies bytes out of an open card: refuses a NULL length or card, sets *length to
// 0, then runs output with the capacity the caller gave.
template <typename Output>
int32_t WithOutput(cns_card* handle, uint32_t* length, Output output) {
    if (length == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    const uint32_t capacity = *length;
    *length = 0;
    if (handle == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(handle, [&](Card& card) -> int32_t { return output(card, capacity); });
}

// Reads one file's bytes into the caller's buffer. A size query (buffer NULL) keeps what it
// read for the call right after it, so that the card is read once for the pair: that call
// takes the bytes when it reads the same file with a buffer, and the card is still there,
// not reset since (a transaction begun and ended tells, with no command sent).
int32_t ReadFileBytes(cns_card* handle, File file, long (cns::CardSession::*read)(std::string&),
                      uint8_t* buffer, uint32_t* length) {
    return WithOutput(handle, length, [&](Card& card, uint32_t capacity) -> int32_t {
        std::string data;
        bool fromQuery = false;
        if (buffer != nullptr && card.taken && card.taken->file == file) {
            bool reset = false;
            if (const long rc = card.session->Run([] { return 0L; }, &reset)) {
                return ToCode(rc);
            }
            fromQuery = !reset;
        }
        if (fromQuery) {
            data = std::move(card.taken->bytes);
        } else if (const long rc = (card.session.get()->*read)(data)) {
            return ToCode(rc);
        }
        const int32_t rc = CopyOut(data.data(), data.size(), false, buffer, capacity, length);
        if (rc == CNSC_OK && buffer == nullptr) {
            card.kept = Kept{file, std::move(data)};
        }
        return rc;
    });
}

// The holder checks of the last record read; certificate_chain_valid judged against the
// issuers of caPath and crlPaths (a multi-string) when caPath is given, read before the card.
int32_t CheckHolder(cns_card* handle, const char* caPath, const char* crlPaths, uint32_t* failed) {
    if (failed != nullptr) {
        *failed = 0;
    }
    if (handle == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(handle, [&](Card& open) -> int32_t {
        if (!open.recordRead) {
            return CNSC_E_INVALID_ARGUMENT;
        }
        open.checks.clear();
        cns::holder::TrustStore trust;
        if (caPath != nullptr) {
            std::vector<std::string> crls;
            for (const char* p = crlPaths; p != nullptr && *p != '\0';
                 p += crls.back().size() + 1) {
                crls.emplace_back(p);
            }
            std::string error;
            if (!cns::holder::LoadTrust(caPath, crls, trust, error)) {
                return CNSC_E_TRUST_FILE;
            }
        }
        cns::HolderChecks checked = open.session->Check(cns::holder::DecodeRecord(open.fields),
                                                        caPath != nullptr ? &trust : nullptr);
        if (checked.rc != 0) {
            return ToCode(checked.rc);
        }
        open.checks = std::move(checked.checks);
        if (failed != nullptr) {
            *failed = static_cast<uint32_t>(std::count_if(
                open.checks.begin(), open.checks.end(), [](const cns::holder::Check& check) {
                    return check.result == cns::holder::CheckResult::Failed;
                }));
        }
        return CNSC_OK;
    });
}

// Whether a PIN or PUK the caller gives can be sent: 4 to 8 bytes, no NUL among them.
bool SecretOk(const uint8_t* secret, uint32_t length) {
    return secret != nullptr && cns::SecretLengthOk(length) &&
           std::memchr(secret, 0, length) == nullptr;
}

// A change (two secrets) or an unblock (the second may be NULL when optionalSecond), the
// secrets checked before anything is sent; the session resets the card at close.
int32_t ChangeOrUnblock(cns_card* handle, const uint8_t* first, uint32_t firstLength,
                        const uint8_t* second, uint32_t secondLength, bool optionalSecond,
                        int32_t* triesLeft,
                        const std::function<long(cns::CardSession&, const std::string&,
                                                 const std::string*)>& operation) {
    if (triesLeft != nullptr) {
        *triesLeft = -1;
    }
    if (handle == nullptr || !SecretOk(first, firstLength) ||
        (second == nullptr ? !optionalSecond : !SecretOk(second, secondLength))) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(handle, [&](Card& open) -> int32_t {
        PinCopy one(first, firstLength);
        PinCopy two(second != nullptr ? second : first, second != nullptr ? secondLength : 0);
        const long rc =
            operation(*open.session, one.value(), second != nullptr ? &two.value() : nullptr);
        if (triesLeft != nullptr) {
            *triesLeft = KESTRO::TriesLeft(rc);
        }
        return ToCode(rc);
    });
}

// Opening a reader is the one place where PC/SC's invalid-value code means an ambiguous name.
int32_t ReaderCode(long rc) {
    return rc == KESTRO::kErrInvalidValue ? CNSC_E_AMBIGUOUS_READER : ToCode(rc);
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

int32_t CNS_CALL cns_open(const char* reader, uint32_t timeout_ms, cns_card** card) {
    if (card == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    *card = nullptr;
    return Guarded([&]() -> int32_t {
        KESTRO::PcscOpenOptions options;
        options.reader = reader != nullptr ? reader : "";
        options.timeoutMs = timeout_ms;
        options.sharingWaitMs = std::max<unsigned long>(timeout_ms, kMinSharingWaitMs);
        std::unique_ptr<cns::CardSession> session;
        const long rc = cns::CardSession::OpenPcsc(options, session);
        if (rc != 0) {
            return ReaderCode(rc);
        }
        return Adopt(std::move(session), card);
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
        const std::string path = description_path != nullptr ? description_path : "";
        std::unique_ptr<cns::CardSession> session;
        std::string error;
        if (!cns::CardSession::OpenSimulated(description_path != nullptr ? &path : nullptr, session,
                                             error)) {
            return CNSC_E_CARD_DESCRIPTION;
        }
        return Adopt(std::move(session), card);
    });
}

void CNS_CALL cns_close(cns_card* card) {
    std::shared_ptr<Card> closing;
    {
        Registry& registry = Cards();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto found = registry.cards.find(Number(card));
        if (found == registry.cards.end()) {
            return;  // NULL, never opened or closed already
        }
        closing = std::move(found->second);
        registry.cards.erase(found);
    }
    Close(std::move(closing));
}

int32_t CNS_CALL cns_card_was_reset(cns_card* card, int32_t* was_reset) {
    if (was_reset != nullptr) {
        *was_reset = 0;
    }
    if (card == nullptr || was_reset == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(card, [&](Card& open) -> int32_t {
        *was_reset = open.session->TakeWasReset() ? 1 : 0;
        return CNSC_OK;
    });
}

int32_t CNS_CALL cns_layout(cns_card* card, char* buffer, uint32_t* length) {
    return WithOutput(card, length, [&](Card& open, uint32_t capacity) -> int32_t {
        const std::string layout = open.session->LayoutName();
        return CopyOut(layout.data(), layout.size(), true, buffer, capacity, length);
    });
}

int32_t CNS_CALL cns_cancel_wait(void) {
    return Guarded([]() -> int32_t {
        KESTRO::CancelWaits();
        return CNSC_OK;
    });
}

int32_t CNS_CALL cns_verify_pin(cns_card* card, uint8_t reference, const uint8_t* pin,
                                uint32_t pin_length, int32_t* tries_left) {
    if (tries_left != nullptr) {
        *tries_left = -1;
    }
    // A NUL byte is a caller's mistake (strlen + 1, a C string's end) that would use up a try.
    if (card == nullptr || pin == nullptr || pin_length == 0 ||
        std::memchr(pin, 0, pin_length) != nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(card, [&](Card& open) -> int32_t {
        // The library refuses a PIN over 255 bytes unsent; one byte more than that is
        // enough for it to tell, and spares copying a huge buffer.
        PinCopy copy(pin, std::min<std::size_t>(pin_length, KESTRO::kMaxCommandData + 1));
        const long rc = open.session->VerifyPin(reference, copy.value());
        if (tries_left != nullptr) {
            *tries_left = KESTRO::TriesLeft(rc);
        }
        return ToCode(rc);
    });
}

int32_t CNS_CALL cns_read_certificate(cns_card* card, uint8_t* buffer, uint32_t* length) {
    return ReadFileBytes(card, File::Certificate, &cns::CardSession::ReadCertificate, buffer,
                         length);
}

int32_t CNS_CALL cns_read_personal_raw(cns_card* card, uint8_t* buffer, uint32_t* length) {
    return ReadFileBytes(card, File::PersonalRaw, &cns::CardSession::ReadRecordRaw, buffer, length);
}

int32_t CNS_CALL cns_read_personal(cns_card* card, uint32_t* field_count) {
    if (field_count != nullptr) {
        *field_count = 0;
    }
    if (card == nullptr || field_count == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(card, [&](Card& open) -> int32_t {
        open.fields.clear();
        open.recordRead = false;
        open.checks.clear();
        cns::RecordRead read = open.session->ReadRecord();
        if (read.rc != 0) {
            return ToCode(read.rc);
        }
        if (read.malformed != cns::Malformed::None) {
            return CNSC_E_MALFORMED_RECORD;
        }
        open.fields = std::move(read.fields);
        open.recordRead = true;
        *field_count = static_cast<uint32_t>(open.fields.size());
        return CNSC_OK;
    });
}

int32_t CNS_CALL cns_personal_field(cns_card* card, uint32_t index, char* buffer,
                                    uint32_t* length) {
    return WithOutput(card, length, [&](Card& open, uint32_t capacity) -> int32_t {
        if (index >= open.fields.size()) {
            return CNSC_E_INVALID_ARGUMENT;
        }
        const std::string& field = open.fields[index];
        return CopyOut(field.data(), field.size(), true, buffer, capacity, length);
    });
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
    return WithCard(card, [&](Card& open) -> int32_t {
        const std::string name = key;
        const cns::holder::HolderRecord record = cns::holder::DecodeRecord(open.fields);
        if (const cns::holder::HolderField* field = record.Find(name)) {
            return CopyOut(field->text.data(), field->text.size(), true, buffer, capacity, length);
        }
        for (const cns::holder::Check& check : open.checks) {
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
    return CheckHolder(card, nullptr, nullptr, failed);
}

int32_t CNS_CALL cns_check_holder_ca(cns_card* card, const char* ca_path, const char* crl_paths,
                                     uint32_t* failed) {
    if (ca_path == nullptr || *ca_path == '\0') {
        if (failed != nullptr) {
            *failed = 0;
        }
        return CNSC_E_INVALID_ARGUMENT;
    }
    return CheckHolder(card, ca_path, crl_paths, failed);
}

int32_t CNS_CALL cns_pin_status(cns_card* card, uint8_t reference, int32_t* tries_left) {
    if (tries_left != nullptr) {
        *tries_left = -1;
    }
    if (card == nullptr || tries_left == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    return WithCard(card, [&](Card& open) -> int32_t {
        cns::PinStatus status;
        const long rc = open.session->QueryPin(reference, status);
        if (rc != 0) {
            return ToCode(rc);
        }
        *tries_left =
            status.state == cns::PinState::Verified ? CNSC_PIN_VERIFIED : status.triesLeft;
        return CNSC_OK;
    });
}

int32_t CNS_CALL cns_change_pin(cns_card* card, uint8_t reference, const uint8_t* old_pin,
                                uint32_t old_length, const uint8_t* new_pin, uint32_t new_length,
                                int32_t* tries_left) {
    return ChangeOrUnblock(
        card, old_pin, old_length, new_pin, new_length, false, tries_left,
        [&](cns::CardSession& session, const std::string& current, const std::string* next) {
            return session.ChangePin(reference, current, *next);
        });
}

int32_t CNS_CALL cns_unblock_pin(cns_card* card, uint8_t reference, const uint8_t* puk,
                                 uint32_t puk_length, const uint8_t* new_pin, uint32_t new_length,
                                 int32_t* tries_left) {
    return ChangeOrUnblock(
        card, puk, puk_length, new_pin, new_length, true, tries_left,
        [&](cns::CardSession& session, const std::string& code, const std::string* next) {
            return session.UnblockPin(reference, code, next);
        });
}

}  // extern "C"
