import QtQuick 2.15
import QtQuick.Controls 2.15

// The scroll bar of a page that scrolls only while `shown`.
ScrollBar {
    property bool shown: true

    policy: shown ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
}
