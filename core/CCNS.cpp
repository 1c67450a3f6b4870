#include "CNS.h"

CCNS::CCNS(KESTRO::CSmartCardConnection* connection) noexcept : m_connection(connection) {}

CCNS::CCNS(const CCNS& other) noexcept : m_connection(other.m_connection) {}

CCNS& CCNS::operator=(const CCNS& other) noexcept {
    m_connection = other.m_connection;
    return *this;
}

CCNS::~CCNS() = default;
