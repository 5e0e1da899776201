#include "storedata.h"

#include "engine/vocabularytable.h"

#include <QFile>

#include <random>

namespace BenchData {
namespace {

QString str(std::string_view s)
{
    return QString::fromLatin1(s.data(), static_cast<int>(s.size()));
}

} // namespace

QStringList ruleTexts(int count)
{
    using namespace VocabularyTable;
    std::mt19937 random(20261215);
    auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const size_t c = pick(Consequents.size());
        const Table &antecedents = *Antecedents[c].second;
        QString text;
        const int conditions = 1 + static_cast<int>(pick(4));
        const bool group = conditions > 2 && pick(2) == 0;
        for (int k = 0; k < conditions; ++k) {
            const auto &[name, terms] = antecedents[pick(antecedents.size())];
            if (k > 0)
                text += pick(2) ? QStringLiteral("&") : QStringLiteral("|");
            if (group && k == 1)
                text += QStringLiteral(" (");
            if (pick(4) == 0)
                text += QLatin1Char('~');
            text += str(name) + QStringLiteral("['") + str(terms[pick(terms.size())]) + QStringLiteral("'] ");
            if (group && k == conditions - 1)
                text += QStringLiteral(") ");
        }
        const auto &[cons, consTerms] = Consequents[c];
        text += QLatin1Char(',') + str(cons) + QStringLiteral("['") + str(consTerms[pick(consTerms.size())])
            + QStringLiteral("']");
        texts.append(text);
    }
    return texts;
}

qint64 writeStore(const QString &path, const QStringList &texts)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const QString &text : texts) {
        file.write(text.toLatin1());
        file.write("\n");
    }
    return file.size();
}

} // namespace BenchData
