// The readers that take a rule text apart: consequent name, items, term.

#include "app/errors.h"
#include "rules/ruletext.h"

#include <QTest>

class TestRuleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void consequentName_data();
    void consequentName();
    void items_data();
    void items();
    void term_data();
    void term();
    void itemWithoutTermFails_data();
    void itemWithoutTermFails();
};

void TestRuleText::consequentName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");

    QTest::newRow("composed rule") << "Mode['Play'] ,Pattern['Outro']"
                                   << "Pattern";
    QTest::newRow("composed rule with groups") << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']"
                                               << "Pattern";
    QTest::newRow("negations before the consequent") << "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']"
                                                     << "Intensity";
    // No "[" after the ",": the name ends one short of the text's end.
    QTest::newRow("no bracket after comma") << "Mode['Play'] ,Pattern"
                                            << "Patter";
    // No ",": the name starts at the text's start.
    QTest::newRow("no comma") << "Mode['Play'] &Bar['8th']"
                              << "Mode";
    QTest::newRow("neither comma nor bracket") << "Mode"
                                               << "Mod";
    QTest::newRow("one character") << "M" << "";
    QTest::newRow("two characters") << "Mo" << "M";
    QTest::newRow("comma alone") << "," << "";
    QTest::newRow("empty text") << "" << "";
    QTest::newRow("comma last") << "Mode['Play'] ," << "";
    QTest::newRow("bracket right after comma") << "Mode['Play'] ,['Outro']" << "";
    // Only the first "," counts; a "[" before it does not end the name.
    QTest::newRow("second comma is part of the name") << "A['x'] ,B,C['y']"
                                                      << "B,C";
    QTest::newRow("comma at the start") << ",Pattern['Outro']" << "Pattern";
}

// Catches off-by-one ends, a search for "[" from the text's start instead of
// after the ",", and the last comma taken for the first.
void TestRuleText::consequentName()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(RuleText::consequentName(text), name);
}

void TestRuleText::items_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("composed rule") << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']"
                                   << QStringList{"Mode['Play']", "&", "(Bar['8th']", "|Bar['16th']", ")",
                                                  ",Pattern['Fill-1']"};
    QTest::newRow("empty text is one empty item") << "" << QStringList{""};
    QTest::newRow("one space gives two empty items") << " " << QStringList{"", ""};
    QTest::newRow("adjacent spaces keep the empty item") << "a  b" << QStringList{"a", "", "b"};
    QTest::newRow("three spaces in a row") << "a   b" << QStringList{"a", "", "", "b"};
    QTest::newRow("leading space") << " a" << QStringList{"", "a"};
    QTest::newRow("trailing space") << "a " << QStringList{"a", ""};
    QTest::newRow("no space") << ",Pattern['Outro']" << QStringList{",Pattern['Outro']"};
    // Only the space character cuts; other white space stays inside an item.
    QTest::newRow("tab does not cut") << "a\tb c" << QStringList{"a\tb", "c"};
}

// Catches empty items dropped (k spaces must give k + 1 items) and cuts at
// white space other than the space character.
void TestRuleText::items()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(RuleText::items(text), items);
    QCOMPARE(RuleText::items(text).size(), text.count(QLatin1Char(' ')) + 1);
}

void TestRuleText::term_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("term");

    QTest::newRow("first term") << "Mode['Play']" << "Play";
    QTest::newRow("negated term") << "~Sudden_Shift['Up']" << "Up";
    QTest::newRow("further term") << "|Bar['16th']" << "16th";
    QTest::newRow("opened term") << "(~Bar['8th']" << "8th";
    QTest::newRow("consequent clause") << ",Pattern['Fill-1']" << "Fill-1";
    QTest::newRow("no second quote runs to the end") << "Bar['8th]" << "8th]";
    QTest::newRow("quote last") << "Bar['" << "";
    QTest::newRow("empty term") << "Bar['']" << "";
    QTest::newRow("only the first pair counts") << "a'b'c'd'" << "b";
}

// Catches a term read past its closing quote, a missing second quote taken as
// an error or as an empty term, and a term cut from the wrong quote pair.
void TestRuleText::term()
{
    QFETCH(QString, item);
    QFETCH(QString, term);
    QCOMPARE(RuleText::term(item), term);
}

void TestRuleText::itemWithoutTermFails_data()
{
    QTest::addColumn<QString>("item");

    QTest::newRow("open parenthesis") << "(";
    QTest::newRow("close parenthesis") << ")";
    QTest::newRow("connective") << "&";
    QTest::newRow("negation") << "~";
    QTest::newRow("empty item") << "";
    QTest::newRow("double quotes") << "Bar[\"8th\"]";
}

// Catches an item without a quote answered with a made-up term (the empty one,
// or the whole item) instead of the error that ends a load.
void TestRuleText::itemWithoutTermFails()
{
    QFETCH(QString, item);
    try {
        const QString term = RuleText::term(item);
        QFAIL(qPrintable(QStringLiteral("item \"%1\" gave the term \"%2\"").arg(item, term)));
    } catch (const OperationError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("\"%1\"").arg(item)), qPrintable(e.message()));
    }
}

QTEST_APPLESS_MAIN(TestRuleText)
#include "tst_ruletext.moc"
