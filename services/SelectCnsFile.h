// SELECT by path from the master file, shared by the reads of the card's files.
#pragma once

#include "Exchange.h"
#include "KESTRO.h"

// Sends 00 A4 08 00 06 3F 00 11 00 11 <fileId> (EF 3F00/1100/11<fileId>) through the
// exchange step.
ExchangeResult SelectCnsFile(KESTRO::CSmartCardConnection& connection, unsigned char fileId);
