// Loading a rule text back into rows: the relocation undone, rows with pending
// selections, the failures and the rows they leave, and the round trips of the
// stored worked examples.

#include "rulefixture.h"
#include "rules/composition.h"
#include "rules/loading.h"

#include <QTest>

using RuleFixture::Selections;

// Each slot pairs a `_data` table with a test that runs `loadRule` on the row's text against the
// same vocabulary, so the tables differ only in what they check: exact pending positions, failures
// and the rows they leave, or a full load-and-compose cycle.
class TestLoading : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void positions_data();
    void positions();
    void edgeCases_data();
    void edgeCases();
    void roundTrips_data();
    void roundTrips();

private:
    // Built once for the test object and shared by all three tests; the expected numeric positions
    // in `positions_data` hold only for this vocabulary's order of antecedents, terms and
    // consequents.
    const Vocabulary m_vocabulary = buildVocabulary();
};

// Needed so `RuleRows` can be a column type in `addColumn` and be read back with `QFETCH` in
// `positions`.
Q_DECLARE_METATYPE(RuleRows)

namespace {

// Starts from the row `newRow` makes for the kind and adds each pending key and value to it, so a
// table entry states only the selections the loader is expected to leave pending.
RuleRow row(const QString &kind, const QVariantMap &pending)
{
    RuleRow result = newRow(kind);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace

// The expected rows are written out with literal positions rather than built from names, so they
// check the loader's lookups on their own.
void TestLoading::positions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<RuleRows>("rows");

    // The first term `Mode['Play']`: antecedent 0, term 0, modifier 0. The tables below show
    // modifier 1 wherever a `~` stands directly before a term.
    const RuleRow mode =
        row("start_condition", {{"setAnteRoleSel", 0}, {"setTermRoleSel", 0}, {"setModifierRoleSel", 0}});
    // The `&` before the group is carried into it onto the first condition (and/or 0), while the
    // `|` inside gives 1. Bar is antecedent 5 in both conditions, with 8th as term 0 and 16th as
    // term 1. The parenthesis rows carry no pending fields.
    QTest::newRow("group") << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']"
                           << RuleRows{mode,
                                       newRow("open_parentheses"),
                                       row("condition", {{"setAndOrRoleSel", 0},
                                                         {"setAnteRoleSel", 5},
                                                         {"setTermRoleSel", 0},
                                                         {"setModifierRoleSel", 0}}),
                                       row("condition", {{"setAndOrRoleSel", 1},
                                                         {"setAnteRoleSel", 5},
                                                         {"setTermRoleSel", 1},
                                                         {"setModifierRoleSel", 0}}),
                                       newRow("close_parentheses"),
                                       row("consequent", {{"setConsRoleSel", 2}, {"setTermRoleSel", 9}})};
    // The `~` glued to `Hype` becomes modifier 1 on the condition rather than a separate `not`
    // row, and the `|` before the group lands on that condition as and/or 1.
    QTest::newRow("negated opened term")
        << "Mode['Play'] | (~Hype['Coming'] ) ,Pattern['Outro']"
        << RuleRows{mode,
                    newRow("open_parentheses"),
                    row("condition", {{"setAndOrRoleSel", 1},
                                      {"setAnteRoleSel", 16},
                                      {"setTermRoleSel", 0},
                                      {"setModifierRoleSel", 1}}),
                    newRow("close_parentheses"),
                    row("consequent", {{"setConsRoleSel", 2}, {"setTermRoleSel", 10}})};
    // A start condition has no and/or field, so only its modifier records the negation. The same
    // `newRow` kinds are used under the Intensity consequent, where Mid-High is term 3.
    QTest::newRow("negated first term under Intensity")
        << "~Sudden_Shift['None'] ,Intensity['Mid-High']"
        << RuleRows{row("start_condition", {{"setAnteRoleSel", 2}, {"setTermRoleSel", 1}, {"setModifierRoleSel", 1}}),
                    row("consequent", {{"setConsRoleSel", 0}, {"setTermRoleSel", 3}})};
}

// Catches wrong pending positions (the fixture's own lookups are not used
// here), current selections that do not stay 0, and pending fields the kind
// lacks.
void TestLoading::positions()
{
    QFETCH(QString, text);
    QFETCH(RuleRows, rows);
    const LoadResult result = loadRule(text, m_vocabulary);
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    // Whole rows are compared, so an extra or missing key fails as surely as a wrong position.
    QCOMPARE(result.rows, rows);
}

void TestLoading::edgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rows"); // described with their pending selections; after a failure, the rows left
    QTest::addColumn<QString>("error"); // a part of the message; empty when the load succeeds

    // Appended to most texts so that the last item is always the same consequent clause and each
    // case varies only the antecedent part.
    const QString outro = ",Pattern['Outro']";
    const QString wrong = "Wrong rule format";

    // The `&` passes the `~` and the `(` to reach the Hype condition, while the `not` row stays in
    // front of its group.
    QTest::newRow("negated group after a group")
        << "Mode['Play'] & (Bar['8th'] ) & ~ (Hype['Coming'] ) " + outro
        << "start_condition Mode IS Play; open_parentheses; condition AND Bar IS 8th; close_parentheses; not;"
           "open_parentheses; condition AND Hype IS Coming; close_parentheses; consequent Pattern Outro"
        << "";
    // A `~` with no term after it inside the group is kept as a `not` row before the closing
    // parenthesis.
    QTest::newRow("a ~ after the opened term stays")
        << "Mode['Play'] & (Bar['8th'] ~ ) " + outro
        << "start_condition Mode IS Play; open_parentheses; condition AND Bar IS 8th; not; close_parentheses;"
           "consequent Pattern Outro"
        << "";
    // Both `~` items become `not` rows ahead of the group, and the connective moves past them onto
    // the Bar condition.
    QTest::newRow("the connective travels through the ~ items")
        << "Mode['Play'] ~ & ~ (Bar['8th'] ) " + outro
        << "start_condition Mode IS Play; not; not; open_parentheses; condition AND Bar IS 8th; close_parentheses;"
           "consequent Pattern Outro"
        << "";
    QTest::newRow("travelling past a connective and a parenthesis")
        << "Mode['Play'] & ~ ) ~ & ~ (Bar['8th'] (Hype['Coming'] " + outro
        << "start_condition Mode IS Play; not; not; close_parentheses; not; open_parentheses; open_parentheses;"
           "condition AND Bar IS 8th; condition AND Hype IS Coming; consequent Pattern Outro"
        << "";
    QTest::newRow("negated first term") << "~Mode['Play'] " + outro
                                        << "start_condition Mode NOT Play; consequent Pattern Outro" << "";
    QTest::newRow("negated OR condition") << "Mode['Play'] |~Time_In_Bar['Last-Quarter'] " + outro
                                              << "start_condition Mode IS Play;"
                                                 "condition OR Time_In_Bar NOT Last-Quarter; consequent Pattern Outro"
                                              << "";

    // For the "Wrong rule format" cases the message must match exactly. The rows column shows that
    // some of these failures leave no rows and others leave the first term.
    QTest::newRow("composable text with no opened term after the connective")
        << "Mode['Play'] & ~ ( ~ )Bar['8th'] " + outro << "" << wrong;
    QTest::newRow("each opened term takes one connective")
        << "Mode['Play'] & | (Bar['8th'] ) " + outro << "" << wrong;
    QTest::newRow("connective with nothing after it") << "Mode['Play'] & " + outro << "" << wrong;
    QTest::newRow("text ending in a space") << "Mode['Play'] " + outro + " "
                                            << "start_condition Mode IS Play" << wrong;
    QTest::newRow("further item without a connective") << "Mode['Play'] ~Bar['8th'] " + outro
                                                        << "start_condition Mode IS Play" << wrong;
    QTest::newRow("a consequent clause alone") << outro << "" << "is not an antecedent of \"Pattern\"";
    QTest::newRow("empty text") << "" << "" << "item 1 is empty";
    // Splitting on single spaces makes the doubled space an empty item 2 after "(" (item 1). The
    // open parenthesis row already produced is what remains.
    QTest::newRow("empty first-term item after a parenthesis") << "(  Mode['Play'] ) " + outro << "open_parentheses"
                                                               << "item 2 is empty";
    QTest::newRow("unknown consequent") << "( Mode['Play'] ) ,Tempo['High']" << "open_parentheses"
                                        << "\"Tempo\" is not a consequent";
    QTest::newRow("consequent of a clause without a bracket") << "Mode['Play'] ,Pattern" << ""
                                                              << "\"Patter\" is not a consequent";
    QTest::newRow("unknown antecedent") << "Mode['Play'] &Avg_Velocity['High'] " + outro
                                        << "start_condition Mode IS Play"
                                        << "\"Avg_Velocity\" is not an antecedent of \"Pattern\"";
    QTest::newRow("unknown term") << "Mode['Play'] &Bar['32nd'] " + outro << "start_condition Mode IS Play"
                                  << "\"32nd\" is not a term of \"Bar\"";
    QTest::newRow("unknown consequent term") << "Mode['Play'] ,Pattern['Fill-2']" << "start_condition Mode IS Play"
                                             << "\"Fill-2\" is not a term of \"Pattern\"";
    // Items are numbered from 1, starting with the first term. The message quotes the item
    // together with its leading connective.
    QTest::newRow("item without a term") << "Mode['Play'] &Bar[8th] " + outro << "start_condition Mode IS Play"
                                         << "item 2 \"&Bar[8th]\" has no term";
    QTest::newRow("item without a bracket") << "Mode['Play'] &Bar " + outro << "start_condition Mode IS Play"
                                            << "item 2 \"&Bar\" has no \"[\"";
}

// Catches a relocation undone without the travelling connective, an opened
// term given to two connectives, a consequent clause not taken from the last
// item, failures reported as success or as the wrong error, and rows kept or
// lost against what a failure leaves.
void TestLoading::edgeCases()
{
    QFETCH(QString, text);
    QFETCH(QString, rows);
    QFETCH(QString, error);
    const LoadResult result = loadRule(text, m_vocabulary);
    // An empty error column means the load must succeed; otherwise the message need only contain
    // the given fragment.
    if (error.isEmpty())
        QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    else
        QVERIFY2(result.error && result.error->contains(error), qPrintable(result.error.value_or("no error")));
    // Only this fixed message is compared in full, because the other messages embed names and item
    // numbers.
    if (error == "Wrong rule format")
        QCOMPARE(*result.error, error);
    // Rows are compared even after a failure. The description is read with pending selections, so
    // an empty description expects no rows at all.
    QCOMPARE(result.rows, RuleFixture::describe(rows, Selections::Pending).rows);
}

void TestLoading::roundTrips_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("rows");

    QTest::newRow("1 negated condition")
        << "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']"
        << "start_condition Avg_Velocity IS High; condition AND Sudden_Shift NOT Up; consequent Intensity Max";
    QTest::newRow("2 group")
        << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']"
        << "start_condition Mode IS Play; open_parentheses; condition AND Bar IS 8th; condition OR Bar IS 16th;"
           "close_parentheses; consequent Pattern Fill-1";
    QTest::newRow("3 negated group")
        << "Mode['Play'] | ~ (Hype['Coming'] ) ,Pattern['Outro']"
        << "start_condition Mode IS Play; not; open_parentheses; condition OR Hype IS Coming; close_parentheses;"
           "consequent Pattern Outro";
    // The `&` in front of `~ (` reappears on the condition inside the group, yet composing those
    // rows gives back the same text.
    QTest::newRow("4 comes back as not, open, condition")
        << "Mode['Play'] & ~ (Bar['8th'] ) ,Pattern['Outro']"
        << "start_condition Mode IS Play; not; open_parentheses; condition AND Bar IS 8th; close_parentheses;"
           "consequent Pattern Outro";
    QTest::newRow("5 double group")
        << "Mode['Play'] | ( (Bar['8th'] ) ) ,Pattern['Outro']"
        << "start_condition Mode IS Play; open_parentheses; open_parentheses; condition OR Bar IS 8th;"
           "close_parentheses; close_parentheses; consequent Pattern Outro";
    QTest::newRow("6 group before the first term")
        << "( ~Mode['Play'] &Bar['8th'] ) ,Pattern['Chorus-1']"
        << "open_parentheses; start_condition Mode NOT Play; condition AND Bar IS 8th; close_parentheses;"
           "consequent Pattern Chorus-1";
    QTest::newRow("7 without its empty group") << "Mode['Play'] ,Pattern['Chorus-1']"
                                               << "start_condition Mode IS Play; consequent Pattern Chorus-1";
}

// Catches a load that is not the inverse of composition: rows, kinds or
// pending positions that differ from the rows the text was composed from, or
// that compose into another text once the view has applied them.
void TestLoading::roundTrips()
{
    QFETCH(QString, stored);
    QFETCH(QString, rows);
    const LoadResult result = loadRule(stored, m_vocabulary);
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    const auto expected = RuleFixture::describe(rows, Selections::Pending);
    QCOMPARE(result.rows, expected.rows);

    // `applyPending` turns the pending positions into current selections as the view would.
    // Composing them under the described consequent must then yield a text, character for
    // character the stored one.
    const Composition again = compose(RuleFixture::applyPending(result.rows), m_vocabulary, expected.consequent);
    QCOMPARE(again.outcome, Composition::Outcome::Text);
    QCOMPARE(again.text, stored);
}

// Creates no application object, so loading and composition have to run without one.
QTEST_APPLESS_MAIN(TestLoading)
#include "tst_loading.moc"
