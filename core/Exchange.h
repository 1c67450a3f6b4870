// The exchange step: the one way every operation sends a command and turns the outcome
// into a result code. Internal to the library; inline, since it runs once per APDU.
#pragma once

#include "CNS.h"
#include "KESTRO.h"

// Whether the command succeeded, and its result code.
struct ExchangeResult {
    bool succeeded;
    long code;  // 0 on success; send's error unchanged; SW1SW2 as a signed 16-bit number; or
                // CNS_E_NO_STATUS_WORD for a refusal answered 00 00
};

// Sends command through connection with response to fill: succeeded when send returned 0
// and the response reports success.
[[nodiscard]] inline ExchangeResult ExchangeStep(KESTRO::CSmartCardConnection& connection,
                                                 const KESTRO::CCommandAPDU& command,
                                                 KESTRO::CResponseAPDU& response) {
    const long sent = connection.send(command, &response);
    if (sent != 0) {
        return {false, sent};
    }
    if (response.success() != 0) {
        return {true, 0};
    }
    const long statusWord = static_cast<long>(response.SW1SW2());
    // 0000 is no status word any card sends; read as 0 it would report a refusal as success.
    return {false, statusWord != 0 ? statusWord : CNS_E_NO_STATUS_WORD};
}
