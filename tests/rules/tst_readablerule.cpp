// Rule texts in the musician's words, as the stored-rule list, the editor's
// preview and the live view show them.

#include "rules/ruletext.h"

#include <QTest>

class TestReadableRule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void words_data();
    void words();
};

// Catches words that read otherwise than the rows: a connective lost or
// swapped, a NOT on the wrong part, a group's parentheses dropped or added,
// underscores left in names, and a text that cannot be read shown as a rule.
void TestReadableRule::words_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("words"); // empty: cannot be read, shown as it is

    QTest::newRow("and, not before a condition") << "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']"
        << "IF Avg Velocity IS High AND NOT Sudden Shift IS Up THEN Intensity = Max";
    QTest::newRow("or") << "Pedal['Down'] |Full_Avg_Density['Max'] ,Complexity['High']"
                        << "IF Pedal IS Down OR Full Avg Density IS Max THEN Complexity = High";
    QTest::newRow("group") << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']"
                           << "IF Mode IS Play AND (Bar IS 8th OR Bar IS 16th) THEN Pattern = Fill-1";
    QTest::newRow("negated group") << "Mode['Play'] | ~ (Hype['Coming'] ) ,Pattern['Outro']"
                                   << "IF Mode IS Play OR NOT (Hype IS Coming) THEN Pattern = Outro";
    QTest::newRow("negated group with a negation inside") << "Mode['Play'] & ~ (~Hype['Coming'] ) ,Mute_Kick['True']"
                                                         << "IF Mode IS Play AND NOT (NOT Hype IS Coming) THEN Mute "
                                                            "Kick = True";
    QTest::newRow("nested groups") << "Mode['Play'] & (Bar['8th'] | (Bar['16th'] &~Hype['Coming'] ) ) ,Mute_Snare['No-Change']"
                                   << "IF Mode IS Play AND (Bar IS 8th OR (Bar IS 16th AND NOT Hype IS Coming)) THEN "
                                      "Mute Snare = No-Change";
    QTest::newRow("group first") << "( ~Mode['Play'] &Bar['8th'] ) ,Pattern['Chorus-1']"
                                 << "IF (NOT Mode IS Play AND Bar IS 8th) THEN Pattern = Chorus-1";
    QTest::newRow("two nots") << "~ ~Time_Since_Note['Long'] ,Intensity['Low']"
                              << "IF NOT NOT Time Since Note IS Long THEN Intensity = Low";
    QTest::newRow("every consequent: Complexity") << "Intensity['Anything'] ,Complexity['Mid-Low']"
                                                  << "IF Intensity IS Anything THEN Complexity = Mid-Low";
    QTest::newRow("NOT with nothing after it") << "Time_Since_Note['Long'] ~ ,Intensity['Low']" << "";
    QTest::newRow("unknown term") << "Bar['33th'] ,Pattern['Outro']" << "";
    QTest::newRow("empty line") << "" << "";
}

void TestReadableRule::words()
{
    QFETCH(QString, text);
    QFETCH(QString, words);
    const RuleText::Reading reading = RuleText::reading(text);
    QCOMPARE(reading.readable, !words.isEmpty());
    QCOMPARE(reading.words, words.isEmpty() ? text : words);
    QCOMPARE(reading.problem.isEmpty(), reading.readable);
}

QTEST_GUILESS_MAIN(TestReadableRule)
#include "tst_readablerule.moc"
