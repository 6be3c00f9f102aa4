#pragma once
// Drives and observes the vertical reader's list: the list reports its offset and its
// height, the reader sets the content height, and jumps or animated scrolls are asked of
// the list by signal. Listeners hear every change of the offset.
#include <QObject>

namespace kestrova {

class ScrollController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool attached READ hasClients NOTIFY changed)
    Q_PROPERTY(double offset READ offset NOTIFY changed)
    Q_PROPERTY(double viewportHeight READ viewportHeight NOTIFY changed)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY changed)

public:
    using QObject::QObject;

    // Whether a list is attached (the vertical reader is on screen).
    bool hasClients() const { return m_attached && !m_disposed; }
    double offset() const { return m_offset; }
    double viewportHeight() const { return m_viewport; }
    double contentHeight() const { return m_content; }
    // The largest offset: 0 when the content fits.
    double maxScrollExtent() const;

    // The list on screen.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void detach();
    // The list reports its offset (which may pass the ends while it springs back) and its
    // viewport height.
    Q_INVOKABLE void report(double offset, double viewportHeight);
    // An animated scroll asked of the list has ended.
    Q_INVOKABLE void animationFinished();
    void setContentHeight(double height);

    // Moves at once to `offset` (kept within the ends).
    void jumpTo(double offset);
    // Scrolls by `delta` from where the last animated scroll is heading (else from the
    // offset), kept within the ends.
    void scrollBy(double delta, bool animated);
    void scrollTo(double target, bool animated);

    // No more jumps or reports; listeners are not called again.
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void changed();
    // The offset moved (the scroll listener).
    void scrolled();
    // Asked of the list.
    void jumpRequested(double offset);
    void scrollRequested(double target, bool animated);

private:
    double clampOffset(double offset) const;

    bool m_attached = false;
    bool m_disposed = false;
    double m_offset = 0;
    double m_viewport = 0;
    double m_content = 0;
    bool m_animating = false;
    double m_target = 0;
};

} // namespace kestrova
