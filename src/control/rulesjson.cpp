#include "rulesjson.h"

#include <nlohmann/json.hpp>

#include <string>

namespace RulesJson {

QByteArray quoted(const QString &text)
{
    // A QString's UTF-8 form is always well formed (a lone surrogate comes out
    // as a replacement character), so the replacing handler never has to act;
    // it is there so that nothing here can throw.
    const QByteArray utf8 = text.toUtf8();
    const nlohmann::json value = std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
    // ensure_ascii writes lowercase hexadecimal digits, as json.dumps does.
    const std::string literal = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return QByteArray(literal.data(), static_cast<int>(literal.size()));
}

// Assembled here rather than by the library: a JSON object type either sorts
// its keys or writes no spaces between items.
QByteArray jsonText(const CustomRules &rules)
{
    QByteArray text("{");
    for (int g = 0; g < rules.size(); ++g) {
        if (g > 0)
            text += ", ";
        text += quoted(rules.at(g).consequent);
        text += ": [";
        const QStringList &texts = rules.at(g).rules;
        for (int r = 0; r < texts.size(); ++r) {
            if (r > 0)
                text += ", ";
            text += quoted(texts.at(r));
        }
        text += ']';
    }
    text += '}';
    return text;
}

} // namespace RulesJson
