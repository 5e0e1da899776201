#pragma once

#include <QString>
#include <QStringList>

namespace BenchData {

// `count` realistic rule texts built from the vocabulary (one to four
// conditions, some negated, some grouped), the same for every run.
QStringList ruleTexts(int count);

// Writes the texts as a rule store at `path`, one per line; returns its size.
qint64 writeStore(const QString &path, const QStringList &texts);

} // namespace BenchData
