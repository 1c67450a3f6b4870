/*
 * Selects a file by its path from the master file, 3F00/1100/11xx, where the caller gives the last
 * byte alone: fileId 0x02 sends 3F 00 11 00 11 02.
 */
#include "FileSelect.h"

#include "Exchange.h"

namespace {

constexpr unsigned char kInsSelect = 0xA4;
constexpr unsigned char kSelectByPathFromMf = 0x08;

}  // namespace

ExchangeResult SelectCnsFile(KESTRO::CSmartCardConnection& connection, unsigned char fileId) {
    unsigned char path[] = {0x3F, 0x00, 0x11, 0x00, 0x11, fileId};
    const KESTRO::CCommandAPDU command(0x00, kInsSelect, kSelectByPathFromMf, 0x00,
                                       static_cast<short>(sizeof path), path);
    KESTRO::CResponseAPDU response;
    return ExchangeStep(connection, command, response);
}
