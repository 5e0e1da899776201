// Every row shape of a few rows, composed, loaded back and composed again:
// the second text is the first one exactly when Reference::comesBack says
// so, the fuzzer's exclusions from its round trip being neither wider nor
// narrower than what composition and loading themselves change.

#include "rulefixture.h"
#include "reference.h"
#include "rules/composition.h"
#include "rules/loading.h"

#include <QTest>

#include <optional>

using RuleFixture::composeOrNone;

namespace {

// One letter a row: S start condition, s negated start condition, & an AND
// condition, | a negated OR condition, ( ) ~ the group and negation rows, K
// the consequent row.
const char *const Letters = "Ss&|()~K";

RuleRow rowOf(char letter)
{
    static const QHash<char, QString> descriptions = {
        {'S', "start_condition Mode IS Play"}, {'s', "start_condition Mode NOT Play"},
        {'&', "condition AND Bar IS 8th"},     {'|', "condition OR Hype NOT Coming"},
        {'(', "open_parentheses"},             {')', "close_parentheses"},
        {'~', "not"},                          {'K', "consequent Pattern Outro"},
    };
    return RuleFixture::describe(descriptions.value(letter), RuleFixture::Selections::Current).rows.at(0);
}

} // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyShape_data();
    void everyShape();
};

void TestRoundTrip::everyShape_data()
{
    QTest::addColumn<QByteArray>("letters"); // the rows to choose from (see Letters)
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("consequentLast");
    for (int rows = 1; rows <= 6; ++rows)
        QTest::addRow("%d rows and a consequent", rows) << QByteArray("Ss&|()~") << rows << true;
    // Longer, of fewer kinds: the shortest rows whose connective crosses the
    // first term and a "~", "( ~ ) ( Mode['Play'] ~ &Bar['8th'] )", are eight.
    for (int rows = 7; rows <= 8; ++rows)
        QTest::addRow("%d rows of five kinds and a consequent", rows) << QByteArray("S&()~") << rows << true;
    // One row alone, a consequent or not, never loads.
    for (int rows = 2; rows <= 5; ++rows)
        QTest::addRow("%d rows, consequents among them", rows) << QByteArray("Ss&|()~K") << rows << false;
}

// Catches a loaded rule whose rows do not compose into the text it was
// loaded from where the two algorithms do give it back (a fault of either),
// and an exclusion that names a shape that does come back or misses one that
// does not. Every sequence of `rows` rows of the kinds in `letters` is
// tried, followed by a consequent row or (when the letters hold one) with
// consequent rows among them.
void TestRoundTrip::everyShape()
{
    QFETCH(QByteArray, letters);
    QFETCH(int, rows);
    QFETCH(bool, consequentLast);
    const Vocabulary vocabulary = buildVocabulary();
    const int consequent = RuleFixture::describe(QStringLiteral("consequent Pattern Outro"),
                                                 RuleFixture::Selections::Current)
                               .consequent;
    QHash<char, RuleRow> made;
    for (const char *c = Letters; *c; ++c)
        made.insert(*c, rowOf(*c));

    int loaded = 0;
    int comeBack = 0;
    QStringList wrong;
    std::vector<int> digits(size_t(rows), 0);
    for (bool more = true; more && wrong.size() < 10;) {
        QByteArray shape;
        RuleRows sequence;
        for (int d : digits)
            shape += letters.at(d);
        if (consequentLast)
            shape += 'K';
        for (char c : shape)
            sequence.append(made.value(c));
        for (int k = rows - 1; k >= 0; --k) {
            if (++digits[size_t(k)] < letters.size())
                break;
            digits[size_t(k)] = 0;
            more = k > 0;
        }

        const std::optional<Composition> composed = composeOrNone(sequence, vocabulary, consequent);
        if (!composed || composed->outcome != Composition::Outcome::Text)
            continue;
        const QString &text = composed->text;
        const LoadResult load = loadRule(text, vocabulary);
        if (load.error)
            continue;
        ++loaded;
        const std::optional<int> loadedConsequent = RuleFixture::loadedConsequent(load.rows);
        QVERIFY2(loadedConsequent, qPrintable(text));
        const std::optional<Composition> again =
            composeOrNone(RuleFixture::applyPending(load.rows), vocabulary, *loadedConsequent);
        const bool roundTrip = again && again->outcome == Composition::Outcome::Text && again->text == text;

        const bool expectedBack = Reference::comesBack(Reference::composeSerialised(composed->serialised), text);
        comeBack += roundTrip;
        if (roundTrip != expectedBack)
            wrong << QStringLiteral("%1 -> \"%2\" -> \"%3\" (%4 expected)")
                         .arg(QString::fromLatin1(shape), text, again ? again->text : QStringLiteral("(error)"),
                              expectedBack ? QStringLiteral("the same") : QStringLiteral("another"));
    }
    qInfo("%d texts loaded back, %d of them composed into themselves again", loaded, comeBack);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
    QVERIFY(loaded > 0);
}

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
