#pragma once
// Lists of works in their JSON text form (the list kept on the device, the service's
// catalogue), decoded and encoded away from the interface thread: a catalogue of thousands
// of works takes a quarter of a second to decode. Work handed to the list worker takes its
// inputs as values and gives back values; a failure comes back as its text.
#include "models/manga.h"
#include "platform/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>

class QThreadPool;

namespace kestrova {

// The thread that decodes and encodes lists (one: lists are handled in the order given).
QThreadPool* listWorker();

struct DecodedList {
    QList<Manga> mangas;
    QString error; // empty when the text was a list of records
};

// A JSON list of records: every element must be an object (the kept list is whole or
// nothing). A text that is not a list, or holds something else than records, is an error
// with the type text of the record decoder.
DecodedList decodeMangaListText(const QString& text);

// The first `count` records of a JSON list of records, decoded without reading the rest of
// the text (the first screenful while the whole list is decoded on the worker). Gives an
// empty list when the text does not start as a list of records, or when one of those
// first elements is not a record or cannot be decoded: the whole decode then says why.
QList<Manga> decodeMangaListHead(const QString& text, int count);

struct EncodedList {
    QString text;
    QString error; // empty when the list was encoded
};
EncodedList encodeMangaListText(const QList<Manga>& mangas);

// The same, on the list worker; the caller's event loop runs meanwhile.
QCoro::Task<DecodedList> decodeMangaListOnWorker(QString text);
QCoro::Task<EncodedList> encodeMangaListOnWorker(QList<Manga> mangas);

} // namespace kestrova
