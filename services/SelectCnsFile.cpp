/*
 * Turns an EF identifier into a six-byte path and sends one SELECT, handing back the exchange
 * step's result.
 */
#include "SelectCnsFile.h"

#include "CnsFiles.h"
#include "Exchange.h"

ExchangeResult SelectCnsFile(KESTRO::CSmartCardConnection& connection, std::uint16_t ef) {
    std::array<unsigned char, 6> path = cns::files::SelectPath(ef);
    KESTRO::CResponseAPDU response;
    return ExchangeStep(
        connection, KESTRO::SelectByPath(path.data(), static_cast<short>(path.size())), response);
}
