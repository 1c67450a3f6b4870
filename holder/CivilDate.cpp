/*
 * Converts between calendar days, the card's eight digits, ISO text and seconds since 1970. Card
 * text is accepted only if its digits pass IsRealDate, while times go through a day count that
 * DaysFromCivil and CivilFromDays compute in integers, each undoing the other. No state is shared,
 * and the conversions do not validate the dates they are given.
 */
#include "CivilDate.h"

#include <cstdio>

namespace cns::holder {
namespace {

bool IsLeap(int year) {
    // 1900 is not a leap year, 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 (the civil-from-days algorithms of H. Hinnant).
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, so a leap day falls at the end and shifts no other month. For
    // 1970-01-01, y is 1969, era 4, yearOfEra 369 and dayOfYear 306; dayOfEra is then 135080, and
    // 4 * 146097 + 135080 - 719468 gives 0.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // The corrections take out the leap days, so that dividing by 365 gives the right year even on
    // the last day of a 400-year era (146096 gives 399).
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

}  // namespace

bool operator==(const CivilDate& a, const CivilDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool operator<(const CivilDate& a, const CivilDate& b) {
    if (a.year != b.year) {
        return a.year < b.year;
    }
    return a.month != b.month ? a.month < b.month : a.day < b.day;
}

bool IsRealDate(int year, int month, int day) {
    // The month's range is tested before DaysInMonth, which uses it as an array index.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool ParseCardDate(const std::string& text, CivilDate& date) {
    if (text.size() != 8) {
        return false;
    }
    int digits[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        digits[i] = text[i] - '0';
    }
    const int day = digits[0] * 10 + digits[1];
    const int month = digits[2] * 10 + digits[3];
    const int year = digits[4] * 1000 + digits[5] * 100 + digits[6] * 10 + digits[7];
    if (!IsRealDate(year, month, day)) {
        return false;
    }
    // The output is written only on success; a rejected text such as "29022001" leaves the
    // caller's date as it was.
    date = {year, month, day};
    return true;
}

std::string IsoDate(const CivilDate& date) {
    char text[16];
    // The remainders keep the text within the buffer. The fixed width is what lets callers compare
    // these strings as dates.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year % 10000, date.month % 100,
                  date.day % 100);
    return text;
}

CivilDate UtcDate(std::int64_t seconds) {
    // Negative times round down to the earlier day: -1 gives day -1, 1969-12-31, where plain
    // division would give day 0.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    return CivilFromDays(days);
}

std::int64_t UnixSeconds(const CivilDate& date, int hour, int minute, int second) {
    return DaysFromCivil(date.year, date.month, date.day) * 86400 + hour * 3600 + minute * 60 +
           second;
}

}  // namespace cns::holder
