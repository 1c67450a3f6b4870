// One card's data as the bridge serves it: read once through the card session, written as
// JSON for each origin with the keys that origin may have.
#pragma once

#include <string>
#include <vector>

#include "Allowlist.h"
#include "CardSession.h"
#include "Holder.h"

struct CardData {
    std::string reader;
    std::string atr;     // hex, "" when not known
    std::string layout;  // of the card's files, as the session found it ("classic", ...)
    std::vector<std::string> fields;
    cns::holder::HolderRecord record;
    cns::HolderChecks checked;
};

// An answer that is an error: its HTTP status and JSON body.
struct Failure {
    int status = 0;  // 0: none
    std::string code;
    std::string message;
    std::string extra;  // more members: ", \"status_word\": \"6A82\""
    // {"error": CODE, "message": TEXT, ...}
    std::string Body() const;
};

Failure MakeFailure(int status, const char* code, const std::string& message,
                    const std::string& extra = "");

// The failure a session's or an open's result code means (no_card, card_busy, ...).
Failure FailureFor(long rc, bool opening);

// Reads the record, the certificate and the checks. Returns no failure, or what went wrong.
Failure ReadCard(cns::CardSession& session, CardData& data);

// {"reader", "atr", "layout", "fields", "holder", "flagged", "checks", "certificate"}: each of
// the last five only when rights allow it.
std::string CardJson(const CardData& data, const OriginRights& rights);
