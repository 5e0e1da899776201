#pragma once

// Readers that take a one-line rule text apart, e.g.
//   Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']

#include <QString>
#include <QStringList>
#include <QStringView>

namespace RuleText {

// The text after the first "," up to the first "[" after it (the whole text
// stands in for the part after "," when there is none; the end is the last
// character when no "[" follows). Empty when that span is empty.
QString consequentName(const QString &text);
// The same, as a view into `text`.
QStringView consequentNameView(QStringView text);

// The text cut at every space; empty items are kept, so k spaces give k + 1
// items and the empty text is one empty item.
QStringList items(const QString &text);

// The text between an item's first and second "'" (to the item's end when
// there is no second one). Throws OperationError when the item has no "'".
QString term(const QString &item);

// A rule text as the musician reads it, by the engine's own rule reader:
//   IF Avg Velocity IS High AND NOT Sudden Shift IS Up THEN Intensity = Max
// A text the engine cannot read keeps its own words, with the reason.
struct Reading {
    QString words;
    bool readable = false;
    QString problem; // why it cannot be read; empty when it can
};
Reading reading(const QString &text);

} // namespace RuleText
