/*
 * Reads one card into a CardData, then writes it as JSON with only what an origin's rights allow.
 * ReadCard comes first, and the Failure it returns must have status 0 before CardJson is given the
 * data. Result codes from the session pass through FailureFor, which turns them into an HTTP
 * status and an error code. Rights play no part in the reading: they are applied while the JSON is
 * written, so one CardData can serve several origins.
 */
#include "CardData.h"

#include "Certificate.h"
#include "ErrorMessages.h"
#include "HolderText.h"
#include "Json.h"
#include "KESTRO.h"

Failure MakeFailure(int status, const char* code, const std::string& message,
                    const std::string& extra) {
    return {status, code, message, extra};
}

// extra is pasted in unescaped, so it must be empty or finished JSON members led by a comma.
std::string Failure::Body() const {
    return "{\"error\": " + JsonString(code) + ", \"message\": " + JsonString(message) + extra +
           "}\n";
}

// opening only selects the wording; the status and code depend on rc alone. Zero has no branch of
// its own and would end as the 502 at the bottom, so callers test for a nonzero rc first.
Failure FailureFor(long rc, bool opening) {
    const std::string text = opening ? DescribeOpenError(rc) : DescribeOperationError(rc);
    if (rc == KESTRO::kErrNoReadersAvailable || rc == KESTRO::kErrUnknownReader ||
        rc == KESTRO::kErrInvalidValue) {
        return MakeFailure(404, "no_reader", text);
    }
    if (rc == KESTRO::kErrNoSmartcard || rc == KESTRO::kErrTimeout ||
        rc == KESTRO::kErrRemovedCard || rc == KESTRO::kErrNotTransacted) {
        return MakeFailure(404, "no_card", text);
    }
    if (rc == KESTRO::kErrSharingViolation) {
        return MakeFailure(409, "card_busy", text);
    }
    if (KESTRO::IsServiceLost(rc) || rc == KESTRO::kErrNoService) {
        return MakeFailure(503, "no_service", text);
    }
    // The card's own status word is passed on in hex. A code that matches no branch gets the same
    // 502 and card_refused, but without the status_word member.
    if (KESTRO::IsStatusWord(rc)) {
        return MakeFailure(502, "card_refused", text,
                           ", \"status_word\": \"" + KESTRO::StatusWordHex(rc) + "\"");
    }
    return MakeFailure(502, "card_refused", text);
}

// Leaves data.reader and data.atr untouched. A failure in the later checks returns with data
// already partly filled, so the data counts only when the status is 0.
Failure ReadCard(cns::CardSession& session, CardData& data) {
    cns::RecordRead read = session.ReadRecord();
    if (read.rc != 0) {
        return FailureFor(read.rc, false);
    }
    if (read.malformed != cns::Malformed::None) {
        return MakeFailure(422, "malformed",
                           read.malformed == cns::Malformed::LengthNotHex
                               ? "a length of the personal-data record is not hexadecimal"
                               : "the personal-data record is shorter than its lengths claim");
    }
    data.layout = session.LayoutName();
    // The move comes before the decoding, which therefore has to use data.fields and not
    // read.fields.
    data.fields = std::move(read.fields);
    data.record = cns::holder::DecodeRecord(data.fields);
    data.checked = session.Check(data.record);
    // Only a failed result code ends the read here. A certificate that could not be decoded does
    // not, and CertificateJson later writes it as null.
    if (data.checked.rc != 0) {
        return FailureFor(data.checked.rc, false);
    }
    return {};
}

namespace {

// The certificate's members, each only when the origin may have the holder keys it carries:
// the PEM, the subject and the issuer name the holder.
std::string CertificateJson(const cns::HolderChecks& checked, const OriginRights& rights) {
    if (checked.certificateStatus.state != cns::holder::CertificateStatus::State::Decoded) {
        return "null";  // refused or malformed: its checks say so
    }
    const cns::holder::CertificateInfo& info = checked.certificateStatus.info;
    // All or nothing: one holder key the origin lacks withholds the PEM, subject and issuer
    // together. The serial number and validity dates still go out.
    bool namesAllowed = true;
    for (const std::string& key : cns::holder::CertificateHolderKeys()) {
        namesAllowed = namesAllowed && rights.may(key);
    }
    JsonObject out;
    if (namesAllowed) {  // a self-signed certificate's issuer is its subject
        out.text("pem", cns::holder::ToPem(checked.certificate))
            .text("subject", info.subject)
            .text("issuer", info.issuer);
    }
    out.text("serial", info.serialNumber)
        .text("valid_from", cns::holder::IsoTime(info.notBefore))
        .text("valid_until", cns::holder::IsoTime(info.notAfter));
    if (rights.may("fiscal_code")) {
        out.text("fiscal_code", info.fiscalCode);
    }
    return out.str();
}

}  // namespace

std::string CardJson(const CardData& data, const OriginRights& rights) {
    JsonObject out;
    out.text("reader", data.reader).text("atr", data.atr).text("layout", data.layout);
    AddHolderMembers(out, data.fields, data.record, &data.checked.checks,
                     [&rights](const std::string& key) { return rights.may(key); });
    // Without the right the member is absent; with it, null means that no certificate was decoded.
    if (rights.may("certificate")) {
        out.json("certificate", CertificateJson(data.checked, rights));
    }
    return out.str();
}
