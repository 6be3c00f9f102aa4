#pragma once
// Keyboard and screen-reader checks over any part of a real window, written once for every
// screen: the name/role walk over the accessibility tree, the Tab cycle, the focus ring,
// and "nothing covers a control". Each check returns the faults it found as readable lines
// (empty when all is well), so a table of screens can report every fault of a row at once.
//
//   QAccessible::setActive(true);            // once, before the window is built
//   QStringList p = a11y::nameAndRoleProblems(window, screenRoot);
//   p += a11y::tabCycleProblems(window, screenRoot);
//   p += a11y::coveredControls(window, screenRoot, messageBar);
//   QVERIFY2(p.isEmpty(), qPrintable(p.join('\n')));
#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtTest>

namespace kestrova::test::a11y {

// Lets pending layouts settle: two frames drawn (a layout polished in one frame can
// resize what the next one lays out).
inline void settle(QQuickWindow* window)
{
    for (int k = 0; k < 2; ++k) {
        QSignalSpy frame(window, &QQuickWindow::frameSwapped);
        window->update();
        frame.wait(1000);
    }
}

// Roles that name what an interactive control is. Anything else on a control that takes
// the keyboard focus or a click (a bare item, a pane, static text, a graphic) is generic.
inline const QSet<QAccessible::Role>& interactiveRoles()
{
    static const QSet<QAccessible::Role> roles{
        QAccessible::Button,       QAccessible::CheckBox,       QAccessible::RadioButton,
        QAccessible::EditableText, QAccessible::ComboBox,       QAccessible::Slider,
        QAccessible::SpinBox,      QAccessible::PageTab,        QAccessible::PageTabList,
        QAccessible::ListItem,     QAccessible::List,           QAccessible::Link,
        QAccessible::MenuItem,     QAccessible::ButtonMenu,     QAccessible::ButtonDropDown,
        QAccessible::Dial,         QAccessible::ScrollBar,      QAccessible::Cell,
        QAccessible::TreeItem,     QAccessible::Table,          QAccessible::Tree,
        QAccessible::ProgressBar,  QAccessible::Dialog,         QAccessible::HotkeyField,
    };
    return roles;
}

// Shown: visible and not fully transparent all the way up.
inline bool shown(const QQuickItem* item)
{
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0)
            return false;
    return item != nullptr;
}

// A mouse area that takes left clicks. One for the wheel or the mouse's extra buttons only
// (the back button) is no control: the keyboard has its own keys for those.
inline bool isMouseArea(const QQuickItem* item)
{
    if (!item->inherits("QQuickMouseArea"))
        return false;
    const auto buttons = item->property("acceptedButtons").value<Qt::MouseButtons>();
    return buttons.testFlag(Qt::LeftButton);
}

// A control a person acts on: it takes the keyboard focus on Tab, or it is a button, a
// text input or a mouse area.
inline bool isInteractive(const QQuickItem* item)
{
    if (!item->isEnabled() || !shown(item))
        return false;
    if (item->activeFocusOnTab())
        return true;
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider")
        || item->inherits("QQuickSpinBox"))
        return true;
    if (item->inherits("QQuickTextInput"))
        return !item->property("readOnly").toBool();
    if (item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    return isMouseArea(item);
}

// "ClassName 'objectName' «text»" for fault lines.
inline QString describe(const QQuickItem* item)
{
    QString s = QString::fromLatin1(item->metaObject()->className());
    if (!item->objectName().isEmpty())
        s += QStringLiteral(" '%1'").arg(item->objectName());
    else
        for (const QQuickItem* a = item->parentItem(); a; a = a->parentItem())
            if (!a->objectName().isEmpty()) {
                s += QStringLiteral(" in '%1'").arg(a->objectName());
                break;
            }
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        s += QStringLiteral(" «%1»").arg(text.left(40));
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return s + QStringLiteral(" at %1,%2").arg(int(r.x())).arg(int(r.y()));
}

// Every interactive item under `root`, in item-tree order (nested controls included: a
// text field's eye button is a control of its own).
inline QList<QQuickItem*> interactiveItems(QQuickItem* root)
{
    QList<QQuickItem*> out;
    if (!root || !shown(root))
        return out;
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* i = pending.takeFirst();
        if (!i->isVisible() || i->opacity() <= 0)
            continue;
        if (isInteractive(i))
            out << i;
        const QList<QQuickItem*> children = i->childItems();
        for (int k = children.size() - 1; k >= 0; --k)
            pending.prepend(children[k]);
    }
    return out;
}

// The objects an assistive technology reaches by walking the window's accessibility tree
// from its root (ignored items are left out of that tree, as a screen reader sees it).
inline QSet<QObject*> accessibleTreeObjects(QQuickWindow* window)
{
    QSet<QObject*> out;
    QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(window)};
    while (!pending.isEmpty()) {
        QAccessibleInterface* iface = pending.takeFirst();
        if (!iface || !iface->isValid())
            continue;
        if (QObject* o = iface->object()) {
            if (out.contains(o))
                continue;
            out.insert(o);
        }
        for (int k = 0; k < iface->childCount(); ++k)
            pending << iface->child(k);
    }
    return out;
}

// Faults of names and roles: every interactive item under `root` must be in the
// accessibility tree with a non-empty name and a role that says what it is; a bare mouse
// area (no focusable control around it) is a mouse-only control.
inline QStringList nameAndRoleProblems(QQuickWindow* window, QQuickItem* root)
{
    QStringList problems;
    const QSet<QObject*> tree = accessibleTreeObjects(window);
    for (QQuickItem* item : interactiveItems(root)) {
        if (isMouseArea(item)) {
            bool insideControl = false;
            for (QQuickItem* a = item->parentItem(); a && a != root->parentItem(); a = a->parentItem())
                insideControl = insideControl || a->activeFocusOnTab();
            if (!insideControl)
                problems << QStringLiteral("mouse-only control: %1").arg(describe(item));
            continue;
        }
        // A row of a list or grid is reached by the arrows once Tab is on its view.
        bool inFocusableView = false;
        for (QQuickItem* a = item->parentItem(); a && !inFocusableView; a = a->parentItem())
            inFocusableView = a->inherits("QQuickItemView") && a->activeFocusOnTab();
        if (!item->activeFocusOnTab() && !inFocusableView)
            problems << QStringLiteral("not reached by Tab: %1").arg(describe(item));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        if (!iface || !tree.contains(item)) {
            problems << QStringLiteral("absent from the accessibility tree: %1").arg(describe(item));
            continue;
        }
        if (!interactiveRoles().contains(iface->role()))
            problems << QStringLiteral("generic role %1: %2").arg(int(iface->role())).arg(describe(item));
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            problems << QStringLiteral("no accessible name: %1").arg(describe(item));
    }
    return problems;
}

// Reading order between two controls (rectangles in one coordinate system): the second
// lies below the first, or on the same line (their heights overlap) and to its right, or
// it starts the next column (wholly to the right of the first: a side rail, then the page).
inline bool readsBefore(const QRectF& a, const QRectF& b)
{
    if (b.left() >= a.right() - 1)
        return true;
    const bool sameLine = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) > 2;
    if (sameLine)
        return b.left() >= a.left() - 1;
    return b.top() >= a.top();
}

// The control that holds the focus item (itself or an ancestor of it), or null.
inline QQuickItem* owningStop(QQuickItem* focus, const QList<QQuickItem*>& stops)
{
    for (QQuickItem* i = focus; i; i = i->parentItem())
        if (stops.contains(i))
            return i;
    return nullptr;
}

// The focus ring of a focused control: a shown item named "focusRing" (or "…FocusRing")
// in the control or beside it (in its parent) that surrounds the control. A focused grid
// or list shows the ring on its current item.
inline bool hasVisibleFocusRing(QQuickItem* control)
{
    if (control->inherits("QQuickItemView"))
        if (auto* current = control->property("currentItem").value<QQuickItem*>())
            control = current;
    const QRectF target = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
    QList<QQuickItem*> places{control};
    if (control->parentItem())
        places << control->parentItem();
    for (QQuickItem* place : places) {
        QList<QQuickItem*> pending{place};
        while (!pending.isEmpty()) {
            QQuickItem* i = pending.takeFirst();
            const QString name = i->objectName();
            if ((name == QLatin1String("focusRing") || name.endsWith(QLatin1String("FocusRing"))) && shown(i)) {
                const QRectF ring = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
                if (ring.adjusted(-4, -4, 4, 4).contains(target.center()))
                    return true;
            }
            pending << i->childItems();
        }
    }
    return false;
}

// In view: the control's centre is inside the window and inside every clipping ancestor.
inline bool inView(QQuickWindow* window, QQuickItem* item)
{
    const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(QPointF(0, 0), window->size()).contains(c))
        return false;
    for (QQuickItem* a = item->parentItem(); a; a = a->parentItem())
        if (a->clip() && !a->mapRectToScene(QRectF(0, 0, a->width(), a->height())).contains(c))
            return false;
    return true;
}

inline QQuickItem* focusedStop(QQuickWindow* window, const QList<QQuickItem*>& stops)
{
    return owningStop(window->activeFocusItem(), stops);
}

// Faults of the Tab cycle under `scope`: from its first control (the first in reading
// order), Tab visits every control that takes the focus exactly once, in reading order,
// each one in view and with its focus ring, and comes back to the first; Shift+Tab visits
// them in the opposite order. Focus leaving `scope` is a fault (a dialog keeps it inside).
inline QStringList tabCycleProblems(QQuickWindow* window, QQuickItem* scope)
{
    QStringList problems;
    QList<QQuickItem*> stops;
    for (QQuickItem* i : interactiveItems(scope))
        if (i->activeFocusOnTab() && !isMouseArea(i))
            stops << i;
    if (stops.isEmpty())
        return {QStringLiteral("no control takes the keyboard focus")};
    settle(window);
    // Positions before anything scrolls, all in the scope's coordinates. A control scrolled
    // out of a scrolling area reads where that area ends (below it) or starts (above it):
    // what follows the area, such as a dialog's actions, reads after all of its content.
    QHash<QQuickItem*, QRectF> rect;
    for (QQuickItem* s : stops) {
        QRectF r = s->mapRectToItem(scope, QRectF(0, 0, s->width(), s->height()));
        for (QQuickItem* a = s->parentItem(); a && a != scope; a = a->parentItem()) {
            if (!a->inherits("QQuickFlickable"))
                continue;
            const QRectF view = a->mapRectToItem(scope, QRectF(0, 0, a->width(), a->height()));
            if (r.top() >= view.bottom())
                r = QRectF(r.left(), view.bottom() - 1, r.width(), 1);
            else if (r.bottom() <= view.top())
                r = QRectF(r.left(), view.top(), r.width(), 1);
            break;
        }
        rect[s] = r;
    }
    // The first in reading order: on the first line, the leftmost.
    QQuickItem* first = stops.first();
    for (QQuickItem* s : stops) {
        const QRectF a = rect[s], b = rect[first];
        const bool sameLine = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) > 2;
        if (sameLine ? a.left() < b.left() : a.top() < b.top())
            first = s;
    }

    auto walk = [&](Qt::Key key, Qt::KeyboardModifiers mods, const char* name) {
        QList<QQuickItem*> seen{first};
        for (int n = 0; n < stops.size() + 2; ++n) {
            QTest::keyClick(window, key, mods);
            QQuickItem* at = focusedStop(window, stops);
            if (!at) {
                QQuickItem* f = window->activeFocusItem();
                problems << QStringLiteral("%1 left the controls for %2").arg(QLatin1String(name), f ? describe(f) : QStringLiteral("nothing"));
                break;
            }
            if (at == first)
                return seen;
            if (seen.contains(at)) {
                problems << QStringLiteral("%1 came back to %2 before the first control").arg(QLatin1String(name), describe(at));
                break;
            }
            if (!inView(window, at))
                problems << QStringLiteral("%1 focused a control out of view: %2").arg(QLatin1String(name), describe(at));
            if (!hasVisibleFocusRing(at))
                problems << QStringLiteral("%1 focused a control without a visible focus ring: %2").arg(QLatin1String(name), describe(at));
            seen << at;
        }
        if (focusedStop(window, stops) != first)
            problems << QStringLiteral("%1 never came back to the first control %2").arg(QLatin1String(name), describe(first));
        return seen;
    };

    first->forceActiveFocus(Qt::TabFocusReason);
    if (focusedStop(window, stops) != first)
        return {QStringLiteral("the first control does not take the focus: %1").arg(describe(first))};
    if (!hasVisibleFocusRing(first))
        problems << QStringLiteral("no visible focus ring on %1").arg(describe(first));
    const QList<QQuickItem*> forward = walk(Qt::Key_Tab, Qt::NoModifier, "Tab");
    for (QQuickItem* s : stops)
        if (!forward.contains(s))
            problems << QStringLiteral("Tab never reached %1").arg(describe(s));
    for (int k = 1; k < forward.size(); ++k)
        if (!readsBefore(rect[forward[k - 1]], rect[forward[k]]))
            problems << QStringLiteral("Tab out of reading order: %1 then %2").arg(describe(forward[k - 1]), describe(forward[k]));

    first->forceActiveFocus(Qt::TabFocusReason);
    const QList<QQuickItem*> backward = walk(Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab");
    QList<QQuickItem*> expected{first};
    for (int k = forward.size() - 1; k >= 1; --k)
        expected << forward[k];
    if (problems.isEmpty() && backward != expected)
    {
        QStringList f, b;
        for (QQuickItem* i : forward)
            f << describe(i);
        for (QQuickItem* i : backward)
            b << describe(i);
        problems << QStringLiteral("Shift+Tab does not retrace Tab (%1 stops forward, %2 back)\nforward: %3\nback: %4")
                        .arg(forward.size())
                        .arg(backward.size())
                        .arg(f.join(QStringLiteral(" | ")), b.join(QStringLiteral(" | ")));
    }
    return problems;
}

// Faults of covering: a control under `root` whose visible part lies under `cover` (a
// message bar, a notice) while the cover is shown.
inline QStringList coveredControls(QQuickWindow* window, QQuickItem* root, QQuickItem* cover)
{
    QStringList problems;
    if (!cover || !shown(cover))
        return problems;
    const QRectF over = cover->mapRectToScene(QRectF(0, 0, cover->width(), cover->height()));
    for (QQuickItem* item : interactiveItems(root)) {
        QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem())
            if (a->clip())
                r = r.intersected(a->mapRectToScene(QRectF(0, 0, a->width(), a->height())));
        r = r.intersected(QRectF(QPointF(0, 0), window->size()));
        if (!r.isEmpty() && r.intersects(over))
            problems << QStringLiteral("covered by %1: %2").arg(describe(cover), describe(item));
    }
    return problems;
}

} // namespace kestrova::test::a11y
