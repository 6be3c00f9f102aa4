/*
 * Decodes and encodes JSON lists of works, either directly or as jobs on a one-thread pool that a
 * coroutine awaits. decodeMangaListText parses the whole text and keeps all records or none.
 * decodeMangaListHead scans the text by hand so it can decode the first records without parsing
 * the rest. encodeMangaListText turns records back into a JSON array. Failures never escape: they
 * come back as an error text or, for the head, as an empty list.
 */
#include "list_codec.h"

#include "platform/build_config.h"
#include "platform/errors.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrova {

QThreadPool* listWorker()
{
    static QThreadPool pool;
    // The lambda runs once, under the language's guarded static initialisation, so the pool is
    // capped at one thread before any caller gets it; jobs therefore run one after another in the
    // order they were handed in.
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("listWorker"));
        return true;
    }();
    (void)configured;
    return &pool;
}

namespace {
// These error texts use the wording of a failed list or map type check and name the JSON type
// actually found.
QString listTypeError(const Json& value)
{
    return QStringLiteral("type '") + jsonTypeName(value) + QStringLiteral("' is not a subtype of type 'List<dynamic>'");
}
QString recordTypeError(const Json& value)
{
    return QStringLiteral("type '") + jsonTypeName(value)
           + QStringLiteral("' is not a subtype of type 'Map<String, dynamic>'");
}

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t');
}
} // namespace

DecodedList decodeMangaListText(const QString& text)
{
    DecodedList out;
    try {
        const Json array = parseJson(text);
        if (!array.is_array()) {
            out.error = listTypeError(array);
            return out;
        }
        out.mangas.reserve(qsizetype(array.size()));
        for (const Json& element : array) {
            // One non-object element throws away the records decoded so far, so the result is
            // either whole or empty.
            if (!element.is_object()) {
                out.mangas.clear();
                out.error = recordTypeError(element);
                return out;
            }
            out.mangas.append(Manga::fromJson(element));
        }
    } catch (const std::exception& e) {
        out.mangas.clear();
        out.error = errorText(e);
    } catch (...) {
        out.mangas.clear();
        out.error = QStringLiteral("Erreur inconnue");
    }
    return out;
}

QList<Manga> decodeMangaListHead(const QString& text, int count)
{
    QList<Manga> out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < n && isSpace(text.at(i)))
            ++i;
    };
    skipSpaces();
    // Leading spaces are skipped first; a zero or negative count, a blank text, or anything but
    // '[' at the start gives no records.
    if (count <= 0 || i >= n || text.at(i) != QLatin1Char('['))
        return {};
    ++i;
    try {
        while (out.size() < count) {
            skipSpaces();
            if (i >= n || text.at(i) != QLatin1Char('{'))
                return {}; // not a record (an empty list has no head either)
            // One record: to the brace that closes it, strings skipped whole.
            const qsizetype start = i;
            // Braces and brackets are counted together, and the record ends when the depth returns
            // to zero; a quote switches to string mode, so brackets inside strings are ignored.
            // For example, {"t":"}"} closes only at its last brace.
            int depth = 0;
            bool inString = false;
            for (; i < n; ++i) {
                const QChar c = text.at(i);
                if (inString) {
                    // A backslash skips the character after it, so an escaped quote does not end
                    // the string.
                    if (c == QLatin1Char('\\'))
                        ++i;
                    else if (c == QLatin1Char('"'))
                        inString = false;
                } else if (c == QLatin1Char('"')) {
                    inString = true;
                } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                    ++depth;
                } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
                    if (--depth == 0)
                        break;
                }
            }
            // The text ended before this record closed.
            if (i >= n)
                return {};
            ++i;
            const Json element = parseJson(QStringView(text).mid(start, i - start).toUtf8());
            if (!element.is_object())
                return {};
            out.append(Manga::fromJson(element));
            skipSpaces();
            // After a record, a comma goes on to the next one, while ']' ends the list early with
            // fewer than count records; anything else gives no records at all.
            if (i < n && text.at(i) == QLatin1Char(','))
                ++i;
            else if (i < n && text.at(i) == QLatin1Char(']'))
                return out;
            else
                return {};
        }
    } catch (...) {
        return {};
    }
    return out;
}

EncodedList encodeMangaListText(const QList<Manga>& mangas)
{
    try {
        Json array = Json::array();
        for (const Manga& m : mangas)
            array.push_back(m.toJson());
        return {dumpJson(array), {}};
    } catch (const std::exception& e) {
        return {{}, errorText(e)};
    } catch (...) {
        return {{}, QStringLiteral("Erreur inconnue")};
    }
}

QCoro::Task<DecodedList> decodeMangaListOnWorker(QString text)
{
    (void)BuildConfig::instance(); // settled on this thread before the worker reads it
    // The text is moved into the job, and this coroutine waits until the worker finishes; any
    // failure is already inside the returned value.
    co_return co_await QtConcurrent::run(listWorker(), &decodeMangaListText, std::move(text));
}

QCoro::Task<EncodedList> encodeMangaListOnWorker(QList<Manga> mangas)
{
    (void)BuildConfig::instance();
    co_return co_await QtConcurrent::run(listWorker(), &encodeMangaListText, std::move(mangas));
}

} // namespace kestrova
