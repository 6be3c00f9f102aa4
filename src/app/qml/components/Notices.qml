pragma Singleton
import QtQuick

// Where the window's notices sit, so that screens can keep their controls clear of them:
// `reservedBottom` is the height at the bottom of the window that the message bar covers
// while it is shown (0 otherwise). A screen lays its content out above it.
//
// `bottomInset` is the other way round: the height of a bar of controls along the window's
// bottom edge (the shell's bottom bar on narrow windows), which the message bar stays above.
QtObject {
    property real reservedBottom: 0
    property real bottomInset: 0
}
