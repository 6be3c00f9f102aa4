#pragma once
// One line of a user's reading history: which work, which chapter, how far, when.
#include "platform/datetime.h"
#include "platform/json.h"

#include <QString>
#include <optional>

namespace kestrova {

class ReadingProgress {
public:
    QString mangaSlug;
    std::optional<QString> mangaTitle;
    std::optional<QString> coverUrl;
    qint64 chapter = 0;
    qint64 currentPage = 0;
    qint64 totalPages = 0;
    qint64 progress = 0;
    DateTime updatedAt;

    // Reads a service progress item or a history entry. The four counters are read
    // leniently (an integer, or a text holding one; anything else gives 0). Throws
    // TypeError when "mangaSlug", "mangaTitle" or "coverUrl" is not a text, and
    // FormatError when "updatedAt" is not a date-time; a missing "updatedAt" gives now.
    static ReadingProgress fromJson(const Json& json);

    // "mangaSlug", "mangaTitle", "coverUrl", "chapter", "currentPage", "totalPages",
    // "progress", "updatedAt", in this order; absent texts are null.
    Json toJson() const;

    // The lenient integer reading used for the counters.
    static qint64 lenientInt(const Json& object, std::string_view key);

    // No equality: two progress records are only the same when they are the same object.
};

} // namespace kestrova
