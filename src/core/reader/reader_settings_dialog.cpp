/*
 * Holds two copies of the reader preferences for the settings dialog: the values in force when it
 * was opened and the ones being edited. Each setter changes only the pending copy and emits
 * `changed` when the value really differs. `applied()` merges the two for the reader to take back.
 * The width-limit choices are offered as labels and picked by index.
 */
#include "reader_settings_dialog.h"

#include "page_sizing.h"
#include "strip_width.h"

namespace kestrova {

void ReaderSettingsDraft::open(const reader::ReaderPreferences& applied, double windowWidth)
{
    // Both copies are reset on each opening, dropping anything left pending from an earlier,
    // cancelled one.
    m_applied = applied;
    m_pending = applied;
    m_offersMobileFit = reader::isNarrowWindow(windowWidth);
    emit changed();
}

reader::ReaderPreferences ReaderSettingsDraft::applied() const
{
    // Starting from the opening values keeps the zoom level as it was then; the other seven fields
    // come from the pending copy.
    reader::ReaderPreferences out = m_applied;
    out.readingDirection = m_pending.readingDirection;
    out.pageSize = m_pending.pageSize;
    out.showPageNumbers = m_pending.showPageNumbers;
    out.smoothScrolling = m_pending.smoothScrolling;
    out.doublePage = m_pending.doublePage;
    out.coverAlone = m_pending.coverAlone;
    out.verticalMaxWidth = m_pending.verticalMaxWidth;
    return out;
}

bool ReaderSettingsDraft::verticalMode() const { return m_pending.readingDirection == reader::kVertical; }

void ReaderSettingsDraft::setVerticalMode(bool on)
{
    // From "rtl", switching off finds vertical mode already off and keeps "rtl"; only turning it
    // on and off again yields "ltr".
    if (on == verticalMode())
        return;
    m_pending.readingDirection = on ? reader::kVertical : reader::kLeftToRight;
    emit changed();
}

void ReaderSettingsDraft::setPageSize(const QString& value)
{
    if (m_pending.pageSize == value)
        return;
    m_pending.pageSize = value;
    emit changed();
}

void ReaderSettingsDraft::setShowPageNumbers(bool on)
{
    if (m_pending.showPageNumbers == on)
        return;
    m_pending.showPageNumbers = on;
    emit changed();
}

void ReaderSettingsDraft::setSmoothScrolling(bool on)
{
    if (m_pending.smoothScrolling == on)
        return;
    m_pending.smoothScrolling = on;
    emit changed();
}

void ReaderSettingsDraft::setDoublePage(const QString& value)
{
    if (m_pending.doublePage == value)
        return;
    m_pending.doublePage = value;
    emit changed();
}

void ReaderSettingsDraft::setCoverAlone(bool on)
{
    if (m_pending.coverAlone == on)
        return;
    m_pending.coverAlone = on;
    emit changed();
}

void ReaderSettingsDraft::setVerticalMaxWidth(int width)
{
    // Normalizing before comparing means a width that normalizes to the current value emits
    // nothing.
    const int valid = reader::normalizedStripWidth(width);
    if (m_pending.verticalMaxWidth == valid)
        return;
    m_pending.verticalMaxWidth = valid;
    emit changed();
}

QStringList ReaderSettingsDraft::maxWidthLabels() const
{
    QStringList labels;
    for (int w : reader::stripWidthChoices())
        labels.append(reader::stripWidthLabel(w));
    return labels;
}

int ReaderSettingsDraft::maxWidthIndex() const
{
    // -1 when the pending width is not among the choices, leaving the selector without a
    // selection.
    return int(reader::stripWidthChoices().indexOf(m_pending.verticalMaxWidth));
}

void ReaderSettingsDraft::setMaxWidthIndex(int index)
{
    const QList<int> choices = reader::stripWidthChoices();
    // Indices outside the list are ignored, leaving the pending width unchanged.
    if (index >= 0 && index < choices.size())
        setVerticalMaxWidth(choices.at(index));
}

// Reads the opening copy, so the name does not follow pending edits.
QString ReaderSettingsDraft::appliedModeName() const { return reader::fitModeName(m_applied.pageSize); }

} // namespace kestrova
