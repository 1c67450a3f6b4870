/*
 * Sends one command; a failed send returns its own code before the response is examined.
 */
#include "Exchange.h"

ExchangeResult ExchangeStep(KESTRO::CSmartCardConnection& connection,
                            const KESTRO::CCommandAPDU& command, KESTRO::CResponseAPDU& response) {
    const long sent = connection.send(command, &response);
    if (sent != 0) {
        return {false, sent};
    }
    if (response.success() != 0) {
        return {true, 0};
    }
    // A refusal such as 6A82 comes back as 27266.
    return {false, static_cast<long>(response.SW1SW2())};
}
