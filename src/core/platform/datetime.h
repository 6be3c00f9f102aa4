#pragma once
// A date-time with microsecond precision that remembers whether it is UTC.
// Local values are shown in the system's time zone.
#include <QDateTime>
#include <QString>
#include <compare>
#include <optional>

namespace kestrova {

class DateTime {
public:
    DateTime() = default; // the epoch, UTC

    // From microseconds since the Unix epoch.
    static DateTime fromMicrosecondsSinceEpoch(qint64 us, bool isUtc);
    static DateTime fromMillisecondsSinceEpoch(qint64 ms, bool isUtc);
    static DateTime fromQDateTime(const QDateTime& dt); // UTC iff dt is UTC

    // Wall-clock components (month and day may overflow: month 13 = January of the
    // next year, day 32 = next month...). Throws FormatError when out of range.
    static DateTime fromComponents(bool isUtc, qint64 year, qint64 month = 1, qint64 day = 1,
                                   qint64 hour = 0, qint64 minute = 0, qint64 second = 0,
                                   qint64 millisecond = 0, qint64 microsecond = 0);

    // Lenient ISO-8601 reading: a date alone, or a date and a time separated by "T"
    // or a space, with optional fraction (comma or dot, digits past microseconds
    // ignored), optional "Z" or numeric offset (which make the value UTC).
    // Compact forms (20120227T132700) and 5-6 digit signed years are accepted.
    // Out-of-range fields overflow into the next larger one.
    static std::optional<DateTime> tryParse(QStringView text);
    // Same, but throws FormatError ("FormatException: Invalid date format\n<text>").
    static DateTime parse(QStringView text);

    // "yyyy-MM-ddTHH:mm:ss.mmm" + "uuu" when microseconds are not zero + "Z" when UTC.
    QString toIso8601String() const;
    // "yyyy-MM-dd HH:mm:ss.mmm[uuu][Z]" (date, a space, time with fractional seconds).
    QString toString() const;

    qint64 microsecondsSinceEpoch() const { return m_us; }
    qint64 millisecondsSinceEpoch() const;
    bool isUtc() const { return m_utc; }

    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(m_us, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(m_us, false); }
    QDateTime toQDateTime() const;

    DateTime addMicroseconds(qint64 us) const { return fromMicrosecondsSinceEpoch(m_us + us, m_utc); }
    DateTime addMilliseconds(qint64 ms) const { return addMicroseconds(ms * 1000); }
    // this - other, in microseconds.
    qint64 differenceMicroseconds(const DateTime& other) const { return m_us - other.m_us; }

    // Components in the value's own zone (UTC or local).
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    int microsecond() const;

    // Equal when the instant and the UTC flag are equal.
    bool operator==(const DateTime& o) const { return m_us == o.m_us && m_utc == o.m_utc; }
    // Ordering by instant only.
    bool isBefore(const DateTime& o) const { return m_us < o.m_us; }
    bool isAfter(const DateTime& o) const { return m_us > o.m_us; }
    bool isAtSameMomentAs(const DateTime& o) const { return m_us == o.m_us; }

private:
    struct Parts {
        qint64 year;
        int month, day, hour, minute, second, ms, us;
    };
    Parts parts() const;

    qint64 m_us = 0;
    bool m_utc = true;
};

// The one clock source of the program. Tests can replace it.
class Clock {
public:
    static DateTime now();    // local
    static DateTime nowUtc(); // UTC
    static qint64 nowMicroseconds();
    // Replace the time source (microseconds since the epoch); pass nullptr to restore.
    static void setSourceForTesting(qint64 (*source)());
};

} // namespace kestrova
