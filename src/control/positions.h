#pragma once

// The position rule of app/position.h for the window, so that a chooser shows
// the entry a position names exactly as the control surface and the rule
// model read it. Published to QML as the singleton "Velloran 1.0 Positions".

#include <QObject>
#include <QVariant>
#include <QVariantList>

class Positions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The index in a list of `count` entries that `position` names, or -1
    // when it names none (also for a value that is no whole number, such as
    // undefined).
    Q_INVOKABLE int resolve(const QVariant &position, int count) const;
    // The entry of `list` that `position` names, or undefined.
    Q_INVOKABLE QVariant entry(const QVariantList &list, const QVariant &position) const;
};
