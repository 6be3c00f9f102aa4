#pragma once
// One page of a loaded chapter: the address of its image. A chapter is an
// ordered list of these; the position in the list is the 0-based page index.
#include <QList>
#include <QMetaType>
#include <QString>

namespace kestrova {

class MangaPageImage {
    Q_GADGET
    Q_PROPERTY(QString src READ src CONSTANT)
public:
    MangaPageImage() = default;
    explicit MangaPageImage(QString src) : m_src(std::move(src)) {}

    // The page image address (absolute in the normal case; some site layouts
    // keep an address exactly as the page gave it).
    const QString& src() const { return m_src; }

    bool operator==(const MangaPageImage&) const = default;

private:
    QString m_src;
};

using MangaPageList = QList<MangaPageImage>;

} // namespace kestrova

Q_DECLARE_METATYPE(kestrova::MangaPageImage)
