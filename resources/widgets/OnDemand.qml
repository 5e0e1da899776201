import QtQuick 2.15

// A part of the window that is hidden at first: its item is made the first
// time `shown` turns true and kept from then on, so that nothing of it is
// built before it is wanted and what the user put into it stays.
Loader {
    id: root

    property bool shown: false

    active: false
    visible: shown
    onShownChanged: {
        if (shown)
            active = true
    }
    Component.onCompleted: {
        if (shown)
            active = true
    }
}
