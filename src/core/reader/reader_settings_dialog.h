#pragma once
// The reader settings dialog's pending values. Opening copies the reader's direction,
// fit mode, page numbers, smooth scrolling, double pages, cover alone and width limit;
// the dialog edits only these copies;
// "Annuler" drops them and "Appliquer" hands them back to the reader.
#include "reader_preferences.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace kestrova {

class ReaderSettingsDraft : public QObject {
    Q_OBJECT
    // The direction switch: on for "vertical"; turning it off gives "ltr", never "rtl".
    Q_PROPERTY(bool verticalMode READ verticalMode WRITE setVerticalMode NOTIFY changed)
    Q_PROPERTY(QString readingDirection READ readingDirection NOTIFY changed)
    Q_PROPERTY(QString pageSize READ pageSize WRITE setPageSize NOTIFY changed)
    Q_PROPERTY(bool showPageNumbers READ showPageNumbers WRITE setShowPageNumbers NOTIFY changed)
    Q_PROPERTY(bool smoothScrolling READ smoothScrolling WRITE setSmoothScrolling NOTIFY changed)
    // "auto" (Automatique), "always" (Toujours) or "never" (Jamais).
    Q_PROPERTY(QString doublePage READ doublePage WRITE setDoublePage NOTIFY changed)
    Q_PROPERTY(bool coverAlone READ coverAlone WRITE setCoverAlone NOTIFY changed)
    // The vertical reader's width limit (0: "Aucune"), picked by its place in the choices.
    Q_PROPERTY(int verticalMaxWidth READ verticalMaxWidth WRITE setVerticalMaxWidth NOTIFY changed)
    Q_PROPERTY(QStringList maxWidthLabels READ maxWidthLabels CONSTANT)
    Q_PROPERTY(int maxWidthIndex READ maxWidthIndex WRITE setMaxWidthIndex NOTIFY changed)
    // Only on a window narrower than 600 the dialog offers "Mode téléphone".
    Q_PROPERTY(bool offersMobileFit READ offersMobileFit NOTIFY changed)
    // The name of the fit mode in use (the applied one, not the pending one).
    Q_PROPERTY(QString appliedModeName READ appliedModeName NOTIFY changed)

public:
    using QObject::QObject;

    // Copies the reader's values into the pending ones.
    void open(const reader::ReaderPreferences& applied, double windowWidth);
    // The reader's values with the pending ones put in (the zoom level is not edited).
    reader::ReaderPreferences applied() const;

    bool verticalMode() const;
    void setVerticalMode(bool on);
    QString readingDirection() const { return m_pending.readingDirection; }
    QString pageSize() const { return m_pending.pageSize; }
    void setPageSize(const QString& value);
    bool showPageNumbers() const { return m_pending.showPageNumbers; }
    void setShowPageNumbers(bool on);
    bool smoothScrolling() const { return m_pending.smoothScrolling; }
    void setSmoothScrolling(bool on);
    QString doublePage() const { return m_pending.doublePage; }
    void setDoublePage(const QString& value);
    bool coverAlone() const { return m_pending.coverAlone; }
    void setCoverAlone(bool on);
    int verticalMaxWidth() const { return m_pending.verticalMaxWidth; }
    void setVerticalMaxWidth(int width);
    QStringList maxWidthLabels() const;
    int maxWidthIndex() const;
    void setMaxWidthIndex(int index);
    bool offersMobileFit() const { return m_offersMobileFit; }
    QString appliedModeName() const;

signals:
    void changed();

private:
    reader::ReaderPreferences m_applied;
    reader::ReaderPreferences m_pending;
    bool m_offersMobileFit = false;
};

} // namespace kestrova
