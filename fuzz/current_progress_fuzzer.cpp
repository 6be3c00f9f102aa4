// libFuzzer target: the last reading position ("currentReadingProgress") as stored in the
// preference file, read the way the reader restores it when it opens a chapter: parsed,
// compared with the chapter being opened ("manga"."slug" and "currentChapter"), then the
// page ("currentPage", integers only) and the percentage ("readingProgress", any number)
// taken, and the percentage shown as it was stored.
// Property: what the reader writes there reads back as the same position.
#include "models/reading_progress.h"
#include "record_fuzz.h"

#include <cmath>

using namespace kestrova;

namespace {

Json field(const Json& object, const char* key)
{
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end())
            return *it;
    }
    return Json();
}

struct Position {
    bool found = false;
    qint64 page = 0;
    double percent = 0;
};

Position restore(const QString& text, const QString& slug, qint64 chapter)
{
    const Json local = parseJson(text);
    Position p;
    if (field(field(local, "manga"), "slug") == Json(ss(slug)) && field(local, "currentChapter") == Json(chapter)) {
        p.found = true;
        p.page = optInt(local, "currentPage").value_or(0);
        const Json percent = isPresent(local, "readingProgress") ? local["readingProgress"] : Json(0);
        (void)textForm(percent);
        p.percent = optNumber(local, "readingProgress").value_or(0);
        (void)QString::number(p.page + 1);
    }
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::inputText(data, size);
    QString slug = QStringLiteral("oeuvre");
    qint64 chapter = 1;
    fuzz::expectOnlyDataErrors([&] {
        // The chapter being opened: the one the stored position names, when it names one.
        const Json local = parseJson(text);
        if (const auto s = optString(field(local, "manga"), "slug"))
            slug = *s;
        if (const auto c = optInt(local, "currentChapter"))
            chapter = *c;
        const Position p = restore(text, slug, chapter);

        // Written back the way the reader writes it, it reads back the same.
        if (p.found && std::isfinite(p.percent)) {
            Json entry = Json::object();
            Json manga = Json::object();
            manga["slug"] = ss(slug);
            entry["manga"] = manga;
            entry["currentChapter"] = chapter;
            entry["currentPage"] = p.page;
            entry["readingProgress"] = p.percent;
            const Position again = restore(dumpJson(entry), slug, chapter);
            if (!again.found || again.page != p.page || again.percent != p.percent)
                fuzz::fail("the stored position does not read back", dumpJson(entry));
        }
    });
    return 0;
}
