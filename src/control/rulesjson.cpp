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

namespace {

// Printable ASCII other than the quote and the backslash is the one kind of
// text JSON writes unchanged; rule texts are nearly always of this kind.
bool writtenAsItStands(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '"' || u == '\\')
            return false;
    }
    return true;
}

void appendQuoted(QByteArray &out, const QString &text)
{
    if (!writtenAsItStands(text)) {
        out += quoted(text);
        return;
    }
    // The library would give the same bytes; copying them saves its
    // conversions and allocations, which dominate for short texts.
    const int at = out.size();
    out.resize(at + text.size() + 2);
    char *p = out.data() + at;
    *p++ = '"';
    for (const QChar c : text)
        *p++ = static_cast<char>(c.unicode());
    *p = '"';
}

} // namespace

// Assembled here rather than by the library: a JSON object type either sorts
// its keys or writes no spaces between items.
QByteArray jsonText(const CustomRules &rules)
{
    qsizetype size = 2;
    for (const RuleGroup &group : rules) {
        size += group.consequent.size() + 8;
        for (const QString &rule : group.rules)
            size += rule.size() + 4;
    }
    QByteArray text;
    text.reserve(static_cast<int>(size));
    text += '{';
    for (int g = 0; g < rules.size(); ++g) {
        if (g > 0)
            text += ", ";
        appendQuoted(text, rules.at(g).consequent);
        text += ": [";
        const QStringList &texts = rules.at(g).rules;
        for (int r = 0; r < texts.size(); ++r) {
            if (r > 0)
                text += ", ";
            appendQuoted(text, texts.at(r));
        }
        text += ']';
    }
    text += '}';
    return text;
}

} // namespace RulesJson
