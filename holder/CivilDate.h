// Calendar days: the card's DDMMYYYY dates, ISO 8601 text, UTC times.
#pragma once

#include <cstdint>
#include <string>

namespace cns::holder {

// A day of the proleptic Gregorian calendar.
struct CivilDate {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
};
bool operator==(const CivilDate& a, const CivilDate& b);
bool operator<(const CivilDate& a, const CivilDate& b);

// True when year (1..9999), month and day name a day that exists.
bool IsRealDate(int year, int month, int day);
// A card date: exactly eight digits DDMMYYYY naming a day that exists.
bool ParseCardDate(const std::string& text, CivilDate& date);
// "1980-01-01".
std::string IsoDate(const CivilDate& date);
// The UTC day of a time given in seconds since 1970-01-01T00:00:00Z.
CivilDate UtcDate(std::int64_t seconds);
// Seconds since 1970-01-01T00:00:00Z of a UTC day and time.
std::int64_t UnixSeconds(const CivilDate& date, int hour, int minute, int second);

}  // namespace cns::holder
