// SELECT by path from the master file, shared by the reads of the card's files.
#pragma once

#include <cstdint>

#include "Exchange.h"
#include "KESTRO.h"

// Sends 00 A4 08 00 06 3F 00 11 00 <ef> (EF 3F00/1100/<ef>, an EF of cns::files) through
// the exchange step.
ExchangeResult SelectCnsFile(KESTRO::CSmartCardConnection& connection, std::uint16_t ef);
