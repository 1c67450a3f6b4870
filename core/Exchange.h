// The exchange step: the one way every operation sends a command and turns the outcome
// into a result code. Internal to the library; inline, since it runs once per APDU.
#pragma once

#include "KESTRO.h"

// Whether the command succeeded, and its result code. The two are apart because a command
// that fails with status word 0000 has the result code 0 and still ends the operation.
struct ExchangeResult {
    bool succeeded;
    long code;  // 0 on success; send's error unchanged; or SW1SW2 as a signed 16-bit number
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
    return {false, static_cast<long>(response.SW1SW2())};
}
