/*
 * Stores an instant as signed microseconds since the Unix epoch plus a UTC flag, and converts
 * between that and calendar fields. UTC fields come from integer day arithmetic built on floorDiv
 * and floorMod, so values before the epoch round down. Local fields go through QDateTime in the
 * system zone at millisecond precision, and the sub-millisecond part is carried separately.
 * fromComponents builds values, and tryParse feeds it the matched ISO-8601 fields with any offset
 * folded into the minutes.
 */
#include "datetime.h"

#include "errors.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <atomic>
#include <chrono>

namespace kestrova {
namespace {

constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kUsPerSecond = 1000 * kUsPerMs;
constexpr qint64 kUsPerMinute = 60 * kUsPerSecond;
constexpr qint64 kUsPerHour = 60 * kUsPerMinute;
constexpr qint64 kUsPerDay = 24 * kUsPerHour;
// The representable range: +/- 100,000,000 days around the epoch.
constexpr qint64 kMaxMs = 8640000000000000LL;

// Division rounding toward negative infinity, unlike C++ truncation: floorDiv(-7, 2) gives q = -3,
// the remainder is nonzero and the signs differ, so it returns -4.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Remainder with the sign of b: floorMod(-7, 2) = -7 - (-4 * 2) = 1, so a negative count still
// yields an in-range time of day.
qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d)
{
    // Counts January and February as the end of the previous year so the leap day falls last; the
    // era then uses floorDiv so negative years work.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y += (m <= 2);
}

// Optional test time source; null means the system clock. Atomic so a replacement stored on one
// thread is read whole by another.
std::atomic<qint64 (*)()> g_source{nullptr};

qint64 systemMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString pad(qint64 v, int width)
{
    return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
}

// Years 0 to 9999 use four digits; others get a sign and six digits, so -5 becomes "-000005" and
// 12345 becomes "+012345".
QString yearText(qint64 y)
{
    if (y >= 0 && y <= 9999)
        return pad(y, 4);
    // Extended years: sign and six digits.
    return (y < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(y < 0 ? -y : y, 6);
}

} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 us, bool isUtc)
{
    DateTime d;
    d.m_us = us;
    d.m_utc = isUtc;
    return d;
}

DateTime DateTime::fromMillisecondsSinceEpoch(qint64 ms, bool isUtc)
{
    return fromMicrosecondsSinceEpoch(ms * kUsPerMs, isUtc);
}

DateTime DateTime::fromQDateTime(const QDateTime& dt)
{
    return fromMillisecondsSinceEpoch(dt.toMSecsSinceEpoch(), dt.timeSpec() == Qt::UTC);
}

DateTime DateTime::fromComponents(bool isUtc, qint64 year, qint64 month, qint64 day, qint64 hour,
                                  qint64 minute, qint64 second, qint64 millisecond,
                                  qint64 microsecond)
{
    // Normalise the month into the year, then count days and smaller units.
    const qint64 m0 = month - 1;
    // Folds an out-of-range month into the year: month 13 gives m0 = 12, y = year + 1, m = 1;
    // month 0 gives m0 = -1, y = year - 1, m = 12.
    const qint64 y = year + floorDiv(m0, 12);
    const qint64 m = floorMod(m0, 12) + 1;
    if (y > 400000 || y < -400000)
        throw FormatError(QStringLiteral("Year out of range"));
    // Day overflow is plain addition to the first of the month, so day 32 of January lands on
    // February 1 and day 0 on the last day of the previous month.
    const qint64 days = daysFromCivil(y, m, 1) + (day - 1);
    // Wall-clock value counted as if it were UTC.
    const long double wall = (long double)days * kUsPerDay + (long double)hour * kUsPerHour
                             + (long double)minute * kUsPerMinute + (long double)second * kUsPerSecond
                             + (long double)millisecond * kUsPerMs + (long double)microsecond;
    // The sum is done in long double so huge hour or minute counts cannot overflow qint64; this
    // bound, one day wider than the final one, keeps the cast below in range and leaves room for a
    // local zone offset.
    if (wall > (long double)(kMaxMs + kUsPerDay) * kUsPerMs
        || wall < -(long double)(kMaxMs + kUsPerDay) * kUsPerMs)
        throw FormatError(QStringLiteral("Date out of range"));
    const qint64 wallUs = qint64(wall);
    qint64 us = wallUs;
    // QDateTime works in milliseconds, so local input is split into whole milliseconds and a 0-999
    // remainder that is added back after the zone conversion.
    if (!isUtc) {
        // Interpret the normalised wall clock in the local time zone.
        const qint64 wallMs = floorDiv(wallUs, kUsPerMs);
        const qint64 subMs = floorMod(wallUs, kUsPerMs);
        const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC);
        const QDateTime local(asUtc.date(), asUtc.time(), Qt::LocalTime);
        us = local.toMSecsSinceEpoch() * kUsPerMs + subMs;
    }
    if (us > kMaxMs * kUsPerMs || us < -kMaxMs * kUsPerMs)
        throw FormatError(QStringLiteral("Date out of range"));
    return fromMicrosecondsSinceEpoch(us, isUtc);
}

std::optional<DateTime> DateTime::tryParse(QStringView text)
{
    // Anchored with \z at the end: "$" would also match before a final newline.
    static const QRegularExpression re(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"                       // day
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?" // time
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));           // zone
    const QRegularExpressionMatch m = re.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;

    auto num = [&](int group) -> qint64 {
        const QStringView g = m.capturedView(group);
        return g.isEmpty() ? 0 : g.toLongLong();
    };
    const qint64 year = m.capturedView(1).toLongLong();
    const qint64 month = num(2);
    const qint64 day = num(3);
    const qint64 hour = num(4);
    const qint64 minute = num(5);
    const qint64 second = num(6);
    qint64 fraction = 0; // in microseconds, digits past the sixth ignored
    const QStringView frac = m.capturedView(7);
    // Scales the fraction to exactly six digits: "5" gives 500000 microseconds and "1234567" gives
    // 123456.
    for (int i = 0; i < 6; ++i) {
        fraction *= 10;
        if (i < frac.size())
            fraction += frac[i].unicode() - '0';
    }
    // Any zone marker, even "Z" alone, makes the result UTC; group 9 is set only for a numeric
    // offset.
    const bool hasZone = m.capturedLength(8) > 0;
    qint64 offsetMinutes = 0;
    if (hasZone && m.capturedLength(9) > 0) {
        const qint64 sign = m.capturedView(9) == u"-" ? -1 : 1;
        // "+02:30" gives 150 minutes; subtracting it from the minute turns wall time into UTC,
        // relying on fromComponents to carry negative or large minutes into hours and days.
        offsetMinutes = sign * (num(10) * 60 + num(11));
    }
    try {
        DateTime d = fromComponents(hasZone, year, month, day, hour, minute - offsetMinutes, second,
                                    0, fraction);
        return d;
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

DateTime DateTime::parse(QStringView text)
{
    if (auto d = tryParse(text))
        return *d;
    throw FormatError(QStringLiteral("Invalid date format\n") + text.toString());
}

qint64 DateTime::millisecondsSinceEpoch() const { return floorDiv(m_us, kUsPerMs); }

QDateTime DateTime::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

DateTime::Parts DateTime::parts() const
{
    Parts p{};
    const qint64 ms = millisecondsSinceEpoch();
    p.us = int(floorMod(m_us, kUsPerMs));
    if (m_utc) {
        // Splits into whole days and a non-negative remainder: ms = -1 gives day -1, which is
        // 1969-12-31, and rest 86399999, which is 23:59:59.999.
        const qint64 days = floorDiv(ms, 86400000);
        qint64 rest = floorMod(ms, 86400000);
        civilFromDays(days, p.year, p.month, p.day);
        p.hour = int(rest / 3600000);
        rest %= 3600000;
        p.minute = int(rest / 60000);
        rest %= 60000;
        p.second = int(rest / 1000);
        p.ms = int(rest % 1000);
    } else {
        const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        const QDate date = dt.date();
        const QTime time = dt.time();
        // QDate has no year 0 (-1 is 1 BC); these years count as ISO-8601 does, as the
        // UTC branch and the reading do.
        p.year = date.year() < 0 ? date.year() + 1 : date.year();
        p.month = date.month();
        p.day = date.day();
        p.hour = time.hour();
        p.minute = time.minute();
        p.second = time.second();
        p.ms = time.msec();
    }
    return p;
}

int DateTime::year() const { return int(parts().year); }
int DateTime::month() const { return parts().month; }
int DateTime::day() const { return parts().day; }
int DateTime::hour() const { return parts().hour; }
int DateTime::minute() const { return parts().minute; }
int DateTime::second() const { return parts().second; }
int DateTime::millisecond() const { return parts().ms; }
int DateTime::microsecond() const { return parts().us; }

QString DateTime::toIso8601String() const
{
    const Parts p = parts();
    QString s = yearText(p.year) + QLatin1Char('-') + pad(p.month, 2) + QLatin1Char('-')
                + pad(p.day, 2) + QLatin1Char('T') + pad(p.hour, 2) + QLatin1Char(':')
                + pad(p.minute, 2) + QLatin1Char(':') + pad(p.second, 2) + QLatin1Char('.')
                + pad(p.ms, 3);
    // Microseconds extend the three millisecond digits to six, as in ".123456"; when zero the text
    // stops at milliseconds.
    if (p.us != 0)
        s += pad(p.us, 3);
    if (m_utc)
        s += QLatin1Char('Z');
    return s;
}

QString DateTime::toString() const
{
    QString s = toIso8601String();
    // The first 'T' is always the date-time separator, since the date part holds only digits,
    // signs and dashes.
    s[s.indexOf(QLatin1Char('T'))] = QLatin1Char(' ');
    return s;
}

DateTime Clock::now() { return DateTime::fromMicrosecondsSinceEpoch(nowMicroseconds(), false); }
DateTime Clock::nowUtc() { return DateTime::fromMicrosecondsSinceEpoch(nowMicroseconds(), true); }

qint64 Clock::nowMicroseconds()
{
    // Loads the pointer once so a concurrent reset cannot make it null between the test and the
    // call.
    if (auto src = g_source.load())
        return src();
    return systemMicros();
}

void Clock::setSourceForTesting(qint64 (*source)()) { g_source.store(source); }

} // namespace kestrova
