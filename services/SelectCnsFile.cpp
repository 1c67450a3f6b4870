#include "SelectCnsFile.h"

#include "Exchange.h"

ExchangeResult SelectCnsFile(KESTRO::CSmartCardConnection& connection, unsigned char fileId) {
    unsigned char path[] = {0x3F, 0x00, 0x11, 0x00, 0x11, fileId};
    KESTRO::CResponseAPDU response;
    return ExchangeStep(connection, KESTRO::SelectByPath(path, static_cast<short>(sizeof path)),
                        response);
}
