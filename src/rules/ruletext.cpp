#include "ruletext.h"

#include "app/errors.h"
#include "engine/rulereader.h"

namespace RuleText {

QStringView consequentNameView(QStringView text)
{
    const int s = static_cast<int>(text.indexOf(QLatin1Char(','))) + 1; // 0 when there is no ","
    int e = static_cast<int>(text.indexOf(QLatin1Char('['), s));
    if (e < 0)
        e = static_cast<int>(text.size()) - 1;
    return e > s ? text.mid(s, e - s) : QStringView();
}

QString consequentName(const QString &text)
{
    return consequentNameView(text).toString();
}

QStringList items(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

QString term(const QString &item)
{
    const int open = item.indexOf(QLatin1Char('\''));
    if (open < 0)
        fail(QStringLiteral("rule item \"%1\" has no term").arg(item));
    const int close = item.indexOf(QLatin1Char('\''), open + 1);
    return close < 0 ? item.mid(open + 1) : item.mid(open + 1, close - open - 1);
}

Reading reading(const QString &text)
{
    const Fuzzy::RuleReading read = Fuzzy::readRule(text.toStdString());
    Reading result;
    if (read.rule) {
        result.words = QString::fromStdString(Fuzzy::readableRule(*read.rule));
        result.readable = true;
    } else {
        result.words = text;
        result.problem = QString::fromStdString(read.problem);
    }
    return result;
}

} // namespace RuleText
