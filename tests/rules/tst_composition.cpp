// Composing rule rows into the rule text a save stores: serialising, empty
// groups, connective relocation, the balance test and the failures.

#include "app/errors.h"
#include "rulefixture.h"
#include "rules/composition.h"

#include <QTest>

using RuleFixture::Selections;

class TestComposition : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void workedExamples_data();
    void workedExamples();
    void edgeCases_data();
    void edgeCases();

private:
    const Vocabulary m_vocabulary = buildVocabulary();
};

void TestComposition::workedExamples_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("serialised");
    QTest::addColumn<QString>("stored");

    QTest::newRow("1 negated condition")
        << "start_condition Avg_Velocity IS High; condition AND Sudden_Shift NOT Up; consequent Intensity Max"
        << "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']"
        << "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']";
    QTest::newRow("2 group")
        << "start_condition Mode IS Play; open_parentheses; condition AND Bar IS 8th; condition OR Bar IS 16th;"
           "close_parentheses; consequent Pattern Fill-1"
        << "Mode['Play'] ( &Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']"
        << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']";
    QTest::newRow("3 negated group")
        << "start_condition Mode IS Play; not; open_parentheses; condition OR Hype IS Coming; close_parentheses;"
           "consequent Pattern Outro"
        << "Mode['Play'] ~ ( |Hype['Coming'] ) ,Pattern['Outro']"
        << "Mode['Play'] | ~ (Hype['Coming'] ) ,Pattern['Outro']";
    QTest::newRow("4 not inside the group")
        << "start_condition Mode IS Play; open_parentheses; not; condition AND Bar IS 8th; close_parentheses;"
           "consequent Pattern Outro"
        << "Mode['Play'] ( ~ &Bar['8th'] ) ,Pattern['Outro']"
        << "Mode['Play'] & ~ (Bar['8th'] ) ,Pattern['Outro']";
    QTest::newRow("5 double group")
        << "start_condition Mode IS Play; open_parentheses; open_parentheses; condition OR Bar IS 8th;"
           "close_parentheses; close_parentheses; consequent Pattern Outro"
        << "Mode['Play'] ( ( |Bar['8th'] ) ) ,Pattern['Outro']"
        << "Mode['Play'] | ( (Bar['8th'] ) ) ,Pattern['Outro']";
    QTest::newRow("6 group before the first term")
        << "open_parentheses; start_condition Mode NOT Play; condition AND Bar IS 8th; close_parentheses;"
           "consequent Pattern Chorus-1"
        << "( ~Mode['Play'] &Bar['8th'] ) ,Pattern['Chorus-1']"
        << "( ~Mode['Play'] &Bar['8th'] ) ,Pattern['Chorus-1']";
    QTest::newRow("7 empty group")
        << "start_condition Mode IS Play; open_parentheses; close_parentheses; consequent Pattern Chorus-1"
        << "Mode['Play'] ( ) ,Pattern['Chorus-1']"
        << "Mode['Play'] ,Pattern['Chorus-1']";
}

// Catches any departure from the stored texts the engine and existing rule
// files rely on: a wrong space, connective, negation or relocation.
void TestComposition::workedExamples()
{
    QFETCH(QString, rows);
    QFETCH(QString, serialised);
    QFETCH(QString, stored);
    const auto rule = RuleFixture::describe(rows, Selections::Current);
    QCOMPARE(serialiseRows(rule.rows, m_vocabulary, rule.consequent), serialised);
    const Composition composition = compose(rule.rows, m_vocabulary, rule.consequent);
    QCOMPARE(composition.serialised, serialised);
    QCOMPARE(composition.text, stored);
    QCOMPARE(composition.outcome, Composition::Outcome::Text);
}

void TestComposition::edgeCases_data()
{
    // Edits are applied to the described rows: "row/field" to the value
    // written (no value removes the field). The model's consequent is the
    // described one unless `consequent` holds a value.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QVariantMap>("edits");
    QTest::addColumn<QVariant>("consequent");
    QTest::addColumn<QString>("outcome"); // "text", "unbalanced" or "error"
    QTest::addColumn<QString>("expected"); // the relocated text, or a part of the error message

    const QString start = "start_condition Mode IS Play; ";
    const QString outro = "; consequent Pattern Outro";

    QTest::newRow("close without open") << start + "close_parentheses" + outro << QVariantMap() << QVariant()
                                        << "unbalanced" << "Mode['Play'] ) ,Pattern['Outro']";
    QTest::newRow("open without close: relocated, then unbalanced")
        << start + "open_parentheses; condition AND Bar IS 8th" + outro << QVariantMap() << QVariant() << "unbalanced"
        << "Mode['Play'] & (Bar['8th'] ,Pattern['Outro']";
    QTest::newRow("balance is tested on the relocated text")
        << start + "open_parentheses; not; close_parentheses; condition AND Bar IS 8th" + outro << QVariantMap()
        << QVariant() << "unbalanced" << "Mode['Play'] & ~ ) (Bar['8th'] ,Pattern['Outro']";
    QTest::newRow("negated first condition of a group")
        << start + "open_parentheses; condition OR Hype NOT Coming; close_parentheses" + outro << QVariantMap()
        << QVariant() << "text" << "Mode['Play'] | (~Hype['Coming'] ) ,Pattern['Outro']";
    QTest::newRow("a group, then a negated group")
        << start
               + "open_parentheses; condition AND Bar IS 8th; close_parentheses; not; open_parentheses;"
                 "condition AND Hype IS Coming; close_parentheses"
               + outro
        << QVariantMap() << QVariant() << "text"
        << "Mode['Play'] & (Bar['8th'] ) & ~ (Hype['Coming'] ) ,Pattern['Outro']";
    QTest::newRow("nested groups")
        << start
               + "open_parentheses; condition AND Bar IS 8th; open_parentheses; condition OR Bar IS 16th;"
                 "close_parentheses; close_parentheses"
               + outro
        << QVariantMap() << QVariant() << "text" << "Mode['Play'] & (Bar['8th'] | (Bar['16th'] ) ) ,Pattern['Outro']";
    QTest::newRow("a recorded position left alone after the first move")
        << start
               + "not; open_parentheses; not; close_parentheses; not; open_parentheses; condition AND Bar IS 8th;"
                 "close_parentheses; condition AND Hype IS Coming"
               + outro
        << QVariantMap() << QVariant() << "text"
        << "Mode['Play'] & ~ ( ~ ) ~ (Bar['8th'] ) &Hype['Coming'] ,Pattern['Outro']";
    QTest::newRow("a recorded position with no connective left")
        << start
               + "not; open_parentheses; not; close_parentheses; not; open_parentheses; condition AND Bar IS 8th;"
                 "close_parentheses"
               + outro
        << QVariantMap() << QVariant() << "error" << "has no condition after it";
    QTest::newRow("group with nothing after it") << start + "open_parentheses" + outro << QVariantMap() << QVariant()
                                                 << "error" << "has no condition after it";
    QTest::newRow("only the inner empty group goes")
        << start + "open_parentheses; open_parentheses; close_parentheses; close_parentheses" + outro << QVariantMap()
        << QVariant() << "error" << "has no condition after it";
    QTest::newRow("empty groups before the first term: one pass leaves the outer pair")
        << "open_parentheses; open_parentheses; close_parentheses; close_parentheses; start_condition Mode IS Play"
               + outro
        << QVariantMap() << QVariant() << "text" << "( ) Mode['Play'] ,Pattern['Outro']";

    QTest::newRow("connective -1 is OR") << start + "condition AND Bar IS 8th" + outro
                                         << QVariantMap{{"1/AndOrRoleSel", -1}} << QVariant() << "text"
                                         << "Mode['Play'] |Bar['8th'] ,Pattern['Outro']";
    QTest::newRow("modifier -1 is NOT") << start + "condition AND Bar IS 8th" + outro
                                        << QVariantMap{{"0/ModifierRoleSel", -1}, {"1/ModifierRoleSel", -1}}
                                        << QVariant() << "text" << "~Mode['Play'] &~Bar['8th'] ,Pattern['Outro']";
    QTest::newRow("antecedent and term -1 are the last ones")
        << start + "condition AND Bar IS 8th" + outro
        << QVariantMap{{"1/AnteRoleSel", -1}, {"1/TermRoleSel", -1}, {"2/TermRoleSel", -14}} << QVariant() << "text"
        << "Mode['Play'] &Hype['Coming'] ,Pattern['Intro-To-Chorus-1']";
    QTest::newRow("whole numbers held as floating point") << start + "condition AND Bar IS 8th" + outro
                                                          << QVariantMap{{"1/TermRoleSel", 1.0}} << QVariant(2.0)
                                                          << "text" << "Mode['Play'] &Bar['16th'] ,Pattern['Outro']";
    QTest::newRow("model consequent -1 is Mute_Snare")
        << "start_condition Mode IS Play; consequent Mute_Kick No-Change" << QVariantMap() << QVariant(-1) << "text"
        << "Mode['Play'] ,Mute_Snare['No-Change']";
    QTest::newRow("the consequent row's own ConsRoleSel is ignored")
        << start + "condition AND Bar IS 8th" + outro << QVariantMap{{"2/ConsRoleSel", 0}} << QVariant() << "text"
        << "Mode['Play'] &Bar['8th'] ,Pattern['Outro']";
    QTest::newRow("even a ConsRoleSel that names nothing")
        << start + "condition AND Bar IS 8th" + outro << QVariantMap{{"2/ConsRoleSel", "x"}} << QVariant() << "text"
        << "Mode['Play'] &Bar['8th'] ,Pattern['Outro']";
    QTest::newRow("no consequent row: the text ends in a space")
        << "start_condition Mode IS Play; condition AND Bar IS 8th" << QVariantMap() << QVariant() << "text"
        << "Mode['Play'] &Bar['8th'] ";

    QTest::newRow("unknown row kind") << start + "not" + outro << QVariantMap{{"1/NameRole", "brace"}} << QVariant()
                                      << "error" << "Error due to unknown rule part type";
    QTest::newRow("row without a kind") << start + "not" + outro << QVariantMap{{"1/NameRole", QVariant()}}
                                        << QVariant() << "error" << "Error due to unknown rule part type";
    QTest::newRow("start condition made a condition lacks a connective")
        << start + "not" + outro << QVariantMap{{"0/NameRole", "condition"}} << QVariant() << "error"
        << "row 1 (condition): AndOrRoleSel holds no value";
    QTest::newRow("antecedent beyond the list") << start + "condition AND Bar IS 8th" + outro
                                                << QVariantMap{{"1/AnteRoleSel", 17}} << QVariant() << "error"
                                                << "row 2 (condition): AnteRoleSel holds 17";
    QTest::newRow("antecedent before the list") << start + "condition AND Bar IS 8th" + outro
                                                << QVariantMap{{"1/AnteRoleSel", -18}} << QVariant() << "error"
                                                << "AnteRoleSel holds -18, which names no antecedent";
    QTest::newRow("antecedent of a smaller table")
        << "start_condition Avg_Velocity IS High; consequent Intensity Max" << QVariantMap{{"0/AnteRoleSel", 5}}
        << QVariant() << "error" << "names no antecedent of \"Intensity\"";
    QTest::newRow("term beyond its antecedent's list") << start + "condition AND Bar IS 8th" + outro
                                                       << QVariantMap{{"1/TermRoleSel", 8}} << QVariant() << "error"
                                                       << "names no term of \"Bar\"";
    QTest::newRow("connective 2") << start + "condition AND Bar IS 8th" + outro << QVariantMap{{"1/AndOrRoleSel", 2}}
                                  << QVariant() << "error" << "names no connective";
    QTest::newRow("modifier -3") << start + "condition AND Bar IS 8th" + outro
                                 << QVariantMap{{"1/ModifierRoleSel", -3}} << QVariant() << "error"
                                 << "names no modifier";
    QTest::newRow("a fraction is no position") << start + "condition AND Bar IS 8th" + outro
                                               << QVariantMap{{"1/TermRoleSel", 0.5}} << QVariant() << "error"
                                               << "TermRoleSel holds \"0.5\" (no position)";
    QTest::newRow("text is no position") << start + "condition AND Bar IS 8th" + outro
                                         << QVariantMap{{"1/TermRoleSel", "1"}} << QVariant() << "error"
                                         << "TermRoleSel holds \"1\" (no position)";
    QTest::newRow("consequent term beyond the list") << start.chopped(2) + outro << QVariantMap{{"1/TermRoleSel", 14}}
                                                     << QVariant() << "error" << "names no term of \"Pattern\"";
    QTest::newRow("model consequent 5") << start.chopped(2) + outro << QVariantMap() << QVariant(5) << "error"
                                        << "the selected consequent holds 5";
    QTest::newRow("model consequent -6") << start.chopped(2) + outro << QVariantMap() << QVariant(-6) << "error"
                                         << "the selected consequent holds -6";
    QTest::newRow("model consequent that is not an integer") << start.chopped(2) + outro << QVariantMap()
                                                             << QVariant("Pattern") << "error" << "no position";
    QTest::newRow("no first term: only negations") << "not; open_parentheses; close_parentheses" << QVariantMap()
                                                   << QVariant() << "error" << "the rule has no condition";
    QTest::newRow("no rows at all") << "" << QVariantMap() << QVariant() << "error" << "the rule has no condition";
}

// Catches a wrong empty-group pass, openers recorded after the text changed, a
// relocation done on a copy of the original text, the balance tested before
// relocating, -1 not counting from the end, the consequent row's own
// ConsRoleSel consulted, and a failure reported as a text or the wrong error.
void TestComposition::edgeCases()
{
    QFETCH(QString, rows);
    QFETCH(QVariantMap, edits);
    QFETCH(QVariant, consequent);
    QFETCH(QString, outcome);
    QFETCH(QString, expected);

    auto rule = RuleFixture::describe(rows, Selections::Current);
    for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
        const QStringList key = it.key().split('/');
        RuleRow &row = rule.rows[key.at(0).toInt()];
        if (it.value().isValid())
            row.insert(key.at(1), it.value());
        else
            row.remove(key.at(1));
    }
    const QVariant modelConsequent = consequent.isValid() ? consequent : QVariant(rule.consequent);

    try {
        const Composition composition = compose(rule.rows, m_vocabulary, modelConsequent);
        QCOMPARE(outcome, composition.outcome == Composition::Outcome::Text ? "text" : "unbalanced");
        QCOMPARE(composition.text, expected);
    } catch (const OperationError &e) {
        QVERIFY2(outcome == "error", qPrintable(e.message()));
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
    }
}

QTEST_APPLESS_MAIN(TestComposition)
#include "tst_composition.moc"
