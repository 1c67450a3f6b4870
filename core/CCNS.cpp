/*
 * Copies of a card object share one borrowed connection, which destroying them never closes.
 */
#include "CNS.h"

CCNS::CCNS(KESTRO::CSmartCardConnection* connection) noexcept : connection_(connection) {}

CCNS::CCNS(const CCNS& other) noexcept : connection_(other.connection_) {}

CCNS& CCNS::operator=(const CCNS& other) noexcept {
    connection_ = other.connection_;
    return *this;
}

CCNS::~CCNS() = default;
