#pragma once

// The custom rules mapping as the one-line JSON text a remote server receives:
// keys in store order, ", " between items and ": " after a key, everything
// outside printable ASCII written as \u escapes. The bytes are those Python's
// json.dumps gives for the same ordered mapping, so a server can compare or
// log them as it likes.

#include "rules/customrules.h"

#include <QByteArray>
#include <QString>

namespace RulesJson {

// A JSON string literal for `text`, quotes included.
QByteArray quoted(const QString &text);

// The mapping as one JSON object; the empty mapping is "{}".
QByteArray jsonText(const CustomRules &rules);

} // namespace RulesJson
