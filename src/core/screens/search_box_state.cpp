/*
 * Debounces with one single-shot QTimer: each text change restarts it, and its timeout emits
 * search with the text current at that moment, so a burst of typing yields one call. submit and
 * clear bypass the timer; after dispose the timer is not restarted and neither emits.
 */
#include "search_box_state.h"

namespace kestrova {

SearchBoxState::SearchBoxState(QObject* parent) : QObject(parent)
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDefaultDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] { emit search(m_text); });
}

SearchBoxState::~SearchBoxState() { m_debounce.stop(); }

void SearchBoxState::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    _onSearchChanged();
}

void SearchBoxState::setDebounceMs(int ms)
{
    if (ms == m_debounce.interval())
        return;
    m_debounce.setInterval(ms);
    emit debounceChanged();
}

void SearchBoxState::_onSearchChanged()
{
    if (!m_disposed)
        m_debounce.start();
}

void SearchBoxState::submit()
{
    if (!m_disposed)
        emit search(m_text);
}

void SearchBoxState::clear()
{
    setText(QString()); // counts as a change: a second call follows after the pause
    if (!m_disposed)
        emit search(QString());
}

// Stops any pending call and, unlike clear, emits only textChanged, no search.
void SearchBoxState::reset()
{
    m_debounce.stop();
    if (m_text.isEmpty())
        return;
    m_text.clear();
    emit textChanged();
}

void SearchBoxState::dispose()
{
    m_disposed = true;
    m_debounce.stop();
}

} // namespace kestrova
