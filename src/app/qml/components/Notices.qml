pragma Singleton
import QtQuick

// Where the window's notices sit, so that screens can keep their controls clear of them:
// `reservedBottom` is the height at the bottom of the window that the message bar covers
// while it is shown (0 otherwise). A screen lays its content out above it.
QtObject {
    property real reservedBottom: 0
}
