#pragma once
// A catalogue record as QML sees it: an immutable value with a few read-only fields for
// bindings, carried in a QVariant between C++ and QML. Screens that hold a record hand it
// to the card, the details dialog or a navigation as this value (or as the record's JSON
// form, Manga::toJson, which `mangaFromVariant` accepts too).
#include "models/manga.h"

#include <QMetaType>
#include <QVariant>
#include <optional>

namespace kestrova {

class MangaValue {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString slug READ slug CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrl CONSTANT)
    Q_PROPERTY(qint64 chapterCount READ chapterCount CONSTANT)
    Q_PROPERTY(bool valid READ isValid CONSTANT)

public:
    MangaValue() = default;
    explicit MangaValue(Manga manga) : m_manga(std::move(manga)), m_valid(true) {}

    const Manga& manga() const { return m_manga; }
    bool isValid() const { return m_valid; }
    QString id() const { return m_manga.id; }
    QString slug() const { return m_manga.slug; }
    QString title() const { return m_manga.title; }
    QString coverUrl() const { return m_manga.coverUrl; }
    qint64 chapterCount() const { return m_manga.chapterCount; }

    bool operator==(const MangaValue& other) const { return m_valid == other.m_valid && m_manga == other.m_manga; }

private:
    Manga m_manga;
    bool m_valid = false;
};

// The record wrapped for QML.
QVariant mangaToVariant(const Manga& manga);
// The record in a QVariant: a MangaValue, or a map in the record's JSON form (decoded with
// Manga::fromJson). Nothing for anything else, or for a map the record refuses.
std::optional<Manga> mangaFromVariant(const QVariant& value);

} // namespace kestrova

Q_DECLARE_METATYPE(kestrova::MangaValue)
