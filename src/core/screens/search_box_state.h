#pragma once
// The state of a search field (`SearchBox`): its text, the 500 ms pause after typing before
// the owner is told, the immediate call on Enter and on the clear button, and the clear
// button that follows the text. The owner receives `search(text)`. Several fields may show
// one state (the home shell's app-bar field and the catalogue page's own field): one text,
// one pending call.
#include <QObject>
#include <QString>
#include <QTimer>

namespace kestrova {

class SearchBoxState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool showClear READ showClear NOTIFY textChanged)
    Q_PROPERTY(int debounceMs READ debounceMs WRITE setDebounceMs NOTIFY debounceChanged)

public:
    static constexpr int kDefaultDebounceMs = 500;

    explicit SearchBoxState(QObject* parent = nullptr);
    // The field is gone: a pending call never reaches the owner.
    ~SearchBoxState() override;

    QString text() const { return m_text; }
    // The field's text changed (typing, or emptied by the clear button).
    void setText(const QString& text);
    bool showClear() const { return !m_text.isEmpty(); }
    int debounceMs() const { return m_debounce.interval(); }
    void setDebounceMs(int ms);
    bool isPending() const { return m_debounce.isActive(); }

    // A change of the text or of the selection: (re)starts the pause.
    Q_INVOKABLE void _onSearchChanged();
    // Enter: the owner is told at once.
    Q_INVOKABLE void submit();
    // The clear button: empties the field and tells the owner at once.
    Q_INVOKABLE void clear();
    // Back to an empty text without telling the owner (a new page starts with no search).
    Q_INVOKABLE void reset();
    // The field is leaving the display: a pending call is dropped, and none follows.
    Q_INVOKABLE void dispose();

signals:
    void textChanged();
    void debounceChanged();
    // `onSearch`
    void search(const QString& text);

private:
    QString m_text;
    QTimer m_debounce;
    bool m_disposed = false;
};

} // namespace kestrova
