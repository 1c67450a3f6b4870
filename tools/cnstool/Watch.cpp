#include "Watch.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CardSession.h"
#include "Certificate.h"
#include "Commands.h"
#include "ErrorMessages.h"
#include "ExitCodes.h"
#include "Holder.h"
#include "HolderText.h"
#include "Interrupt.h"
#include "Json.h"
#include "KESTROPcsc.h"
#include "Options.h"
#include "Output.h"

namespace {

// How long one wait of the monitor lasts (an interrupt cancels it sooner).
constexpr unsigned long kWaitSliceMs = 2000;

// Now, in UTC, to the millisecond: "2026-12-18T12:40:05.123Z".
std::string Now() {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::string text = cns::holder::IsoTime(ms / 1000);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms % 1000));
    return text.insert(text.size() - 1, millis);
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    return KESTRO::FormatHex(bytes.data(), bytes.size(), "");
}

// An event's line begun: "event", "time", and "reader" when there is one.
JsonObject Event(const char* kind, const std::string& reader) {
    JsonObject line;
    line.text("event", kind).text("time", Now());
    if (!reader.empty()) {
        line.text("reader", reader);
    }
    return line;
}

// A thread joined when it goes out of scope, on every way out of a command.
class JoinedThread {
  public:
    template <typename F>
    explicit JoinedThread(F f) : thread_(std::move(f)) {}
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    ~JoinedThread() { thread_.join(); }

  private:
    std::thread thread_;
};

// What the certificate says, as a JSON object.
std::string CertificateObject(const cns::holder::CertificateInfo& c) {
    const std::pair<const char*, std::string> members[] = {
        {"subject", c.subject},
        {"issuer", c.issuer},
        {"serialNumber", c.serialNumber},
        {"holderName", c.holderName},
        {"fiscalCode", c.fiscalCode},
        {"notBefore", cns::holder::IsoTime(c.notBefore)},
        {"notAfter", cns::holder::IsoTime(c.notAfter)},
        {"key", c.key},
        {"sha256", c.sha256},
    };
    JsonObject out;
    for (const auto& member : members) {
        out.text(member.first, member.second);
    }
    return out.str();
}

// Reads a card just inserted. Returns its line: "inserted" with its data, or "error".
std::string ReadCard(const Options& o, KESTRO::CCardMonitor& monitor,
                     const KESTRO::CardEvent& event, const cns::holder::TrustStore* trust) {
    const std::string atr = Hex(event.atr);
    const auto error = [&](const std::string& text) {
        return Event("error", event.reader).text("atr", atr).text("error", text).str() + "\n";
    };
    std::unique_ptr<cns::CardSession> session;
    const long opened = OpenMonitored(o, monitor, event, session);
    if (opened != 0) {
        return error("cannot open the card: " + DescribeOpenError(opened));
    }
    // The record, then the certificate once, for the checks and for --certificate, in one
    // transaction: the card is taken once. A card that refuses the certificate leaves its
    // checks not applicable, as in personal --json --checks.
    std::vector<std::string> fields;
    std::string problem;
    int read = kExitOk;
    bool ran = false;
    cns::holder::HolderRecord record;
    cns::HolderChecks checked;
    const long together = session->RunTogether([&] {
        ran = true;
        fields.clear();
        problem.clear();
        read = ReadFields(*session, fields, problem);
        checked = cns::HolderChecks();
        if (read == kExitOk) {
            record = cns::holder::DecodeRecord(fields);
            checked = session->Check(record, trust);
        }
    });
    if (!ran) {
        return error("cannot read the personal data: " + DescribeOperationError(together));
    }
    if (read != kExitOk) {
        return error(problem);
    }
    if (checked.rc == 0 && together != 0) {  // the end of the transaction, after the reads
        checked.rc = checked.certificateRc = together;
    }
    if (checked.rc != 0 || (o.certificate && checked.certificateRc != 0)) {
        return error("cannot read the certificate: " +
                     DescribeOperationError(checked.certificateRc));
    }
    const std::string& der = checked.certificate;
    JsonObject line = Event("inserted", event.reader);
    line.text("atr", atr)
        .json("personal", HolderJson(fields, record, &checked.checks, session->LayoutName()));
    if (o.certificate) {
        // As the checks decoded it; decoded again only to say why it could not be.
        const cns::holder::CertificateStatus& status = checked.certificateStatus;
        cns::holder::CertificateInfo undecoded;
        if (status.state != cns::holder::CertificateStatus::State::Decoded) {
            cns::holder::DecodeCertificate(der, undecoded, problem);
            return error("malformed certificate: " + problem);
        }
        line.json("certificate", CertificateObject(status.info));
    }
    return line.str() + "\n";
}

}  // namespace

int Watch(const Options& o, cns::CardSession*) {
    std::optional<cns::holder::TrustStore> trust;
    const int loaded = LoadTrustOption(o, trust);
    if (loaded != kExitOk) {
        return loaded;
    }
    KESTRO::CCardMonitor monitor(o.reader);
    InterruptWatch interrupts([&monitor] { monitor.cancel(); });
    // Every card's checks decode its certificate, and the first decode of a process sets the
    // decoder up (with OpenSSL some 3 ms, more than the card's APDUs): set up beside the PC/SC
    // work, the first card's line waits for little or none of it. Started after the interrupts
    // are blocked, so that this thread never takes one.
    JoinedThread prepare(cns::holder::PrepareCertificateDecoder);
    unsigned long cards = 0;
    while (!interrupts.requested()) {
        KESTRO::CardEvent event;
        const long rc = monitor.wait(kWaitSliceMs, event);
        if (rc == KESTRO::kErrCancelled || rc == KESTRO::kErrTimeout || KESTRO::IsServiceLost(rc)) {
            // An interrupt ends the loop; a quiet slice goes on waiting, and so does one with
            // the service away, whose loss came as an event of its own.
            continue;
        }
        std::string line;
        if (rc != 0) {
            Message("cannot watch the readers: " + DescribeOpenError(rc));
            return kExitNoCard;
        }
        switch (event.kind) {
            case KESTRO::CardEventKind::ServiceLost:
                line = Event("error", "")
                           .text("error",
                                 "waiting for the PC/SC service: " + DescribeOpenError(event.error))
                           .str() +
                       "\n";
                break;
            case KESTRO::CardEventKind::ServiceBack:
                line = Event("recovered", "").str() + "\n";
                break;
            case KESTRO::CardEventKind::Removed:
                line = Event("removed", event.reader).str() + "\n";
                break;
            case KESTRO::CardEventKind::Inserted:
                line = ReadCard(o, monitor, event, trust ? &*trust : nullptr);
                ++cards;
                break;
        }
        const int written = WriteStdout(line);
        if (written != kExitOk) {
            return written;
        }
        if (o.count != 0 && cards == o.count) {
            break;
        }
    }
    return kExitOk;
}
