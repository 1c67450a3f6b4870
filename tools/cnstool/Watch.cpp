#include "Watch.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Card.h"
#include "Certificate.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "KESTROPcsc.h"
#include "Messages.h"
#include "Options.h"
#include "Output.h"

namespace {

// How long one wait of the monitor lasts: the longest a lost PC/SC service goes unreported.
constexpr unsigned long kWaitSliceMs = 2000;

bool ServiceAway(long rc) {
    return rc == KESTRO::kErrNoService || rc == KESTRO::kErrServiceStopped ||
           rc == KESTRO::kErrCommError || rc == KESTRO::kErrInvalidHandle;
}

// Now, in UTC: "2026-12-18T12:40:05.123Z".
std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char withMillis[40];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03ldZ", text, millis);
    return withMillis;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// The start of an event's line: {"event": ..., "time": ..., "reader": ...
std::string Begin(const char* kind, const std::string& reader) {
    std::string line = std::string("{\"event\": \"") + kind + "\", \"time\": \"" + Now() + "\"";
    if (!reader.empty()) {
        line += ", \"reader\": " + JsonString(reader);
    }
    return line;
}

// The certificate summary's "Name:  value" lines as a JSON object.
std::string SummaryObject(const std::string& summary) {
    std::string out = "{";
    std::size_t start = 0;
    while (start < summary.size()) {
        std::size_t end = summary.find('\n', start);
        if (end == std::string::npos) {
            end = summary.size();
        }
        const std::string line = summary.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            out += (out.size() > 1 ? ", " : "") + JsonString(line.substr(0, colon)) + ": " +
                   JsonString(value == std::string::npos ? "" : line.substr(value));
        }
        start = end + 1;
    }
    return out + "}";
}

// Reads a card just inserted. Returns its line: "inserted" with its data, or "error".
std::string ReadCard(const Options& o, const KESTRO::CardEvent& event) {
    const std::string atr = ", \"atr\": \"" + Hex(event.atr) + "\"";
    const auto error = [&](const std::string& text) {
        return Begin("error", event.reader) + atr + ", \"error\": " + JsonString(text) + "}\n";
    };
    std::unique_ptr<CardSession> session;
    const long opened = CardSession::OpenReader(o, event.reader, session);
    if (opened != 0) {
        return error("cannot open the card: " + DescribeOpenError(opened));
    }
    std::vector<std::string> fields;
    std::string problem;
    if (ReadFields(*session, fields, problem) != kExitOk) {
        return error(problem);
    }
    std::string personal = JsonArray(fields);
    personal.pop_back();  // its newline
    std::string line = Begin("inserted", event.reader) + atr + ", \"personal\": " + personal;
    if (o.certificate) {
        std::string der, summary;
        const long rc = ReadCertificate(*session, der);
        if (rc != 0) {
            return error("cannot read the certificate: " + DescribeOperationError(rc));
        }
        if (!SummarizeCertificate(der, summary)) {
            return error("malformed certificate: " + summary);
        }
        line += ", \"certificate\": " + SummaryObject(summary);
    }
    return line + "}\n";
}

}  // namespace

int Watch(const Options& o, CardSession*) {
    if (o.certificate && !CanSummarizeCertificate()) {
        return Usage("this cnstool was built without OpenSSL: no certificate summary");
    }
    KESTRO::CCardMonitor monitor(o.reader);
    InterruptWatch interrupts([&monitor] { monitor.cancel(); });
    unsigned long cards = 0;
    bool serviceAway = false;
    while (!interrupts.requested()) {
        KESTRO::CardEvent event;
        const long rc = monitor.wait(kWaitSliceMs, event);
        if (rc == KESTRO::kErrCancelled || rc == KESTRO::kErrTimeout) {
            continue;  // an interrupt ends the loop; a quiet slice goes on waiting
        }
        std::string line;
        if (ServiceAway(rc)) {
            if (serviceAway) {
                continue;  // said once per outage; the monitor goes on trying
            }
            serviceAway = true;
            line = Begin("error", "") + ", \"error\": " +
                   JsonString("waiting for the PC/SC service: " + DescribeOpenError(rc)) + "}\n";
        } else if (rc != 0) {
            Message("cannot watch the readers: " + DescribeOpenError(rc));
            return kExitNoCard;
        } else if (event.kind == KESTRO::CardEventKind::Removed) {
            serviceAway = false;
            line = Begin("removed", event.reader) + "}\n";
        } else {
            serviceAway = false;
            line = ReadCard(o, event);
            ++cards;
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
