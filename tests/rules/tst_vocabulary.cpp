// The words a rule may use: consequents, antecedents per consequent, their
// terms, and the connective and modifier lists.

#include "rules/vocabulary.h"

#include <QTest>

class TestVocabulary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void consequents();
    void antecedentNames_data();
    void antecedentNames();
    void termLists_data();
    void termLists();
    void none_data();
    void none();
    void choiceLists();
    void lookups();

private:
    const Vocabulary m_vocabulary = buildVocabulary();
};

namespace {

const QStringList PatternAntecedents = {
    "Mode", "History_Mode", "History_Pattern", "Complexity", "Intensity", "Bar",
    "Change_Intensity", "Change_Intensity_Short", "History_Mute_Snare", "History_Mute_Kick", "High_Avg_Density",
    "Low_Avg_Density", "Time_Since_Pedal", "Time_Since_KS_Muted", "Time_Since_Kick_Muted", "Time_In_Bar", "Hype",
};

// The terms of a consequent (empty antecedent) or of an antecedent under it.
const QStringList *termsOf(const Vocabulary &vocabulary, const QString &consequent, const QString &antecedent)
{
    if (antecedent.isEmpty())
        return find(vocabulary.cons_and_terms, consequent);
    const AntecedentTable *table = find(vocabulary.ante_and_terms, consequent);
    return table ? find(*table, antecedent) : nullptr;
}

} // namespace

// Catches a consequent out of order, misspelt, or keyed differently in the two tables.
void TestVocabulary::consequents()
{
    const QStringList expected = {"Intensity", "Complexity", "Pattern", "Mute_Kick", "Mute_Snare"};
    QCOMPARE(namesOf(m_vocabulary.cons_and_terms), expected);
    QCOMPARE(namesOf(m_vocabulary.ante_and_terms), expected);
}

void TestVocabulary::antecedentNames_data()
{
    QTest::addColumn<QString>("consequent");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("Intensity") << "Intensity"
                               << QStringList{"Time_Since_Note", "Avg_Velocity", "Sudden_Shift", "Time_Since_Shift_Up",
                                              "Time_Since_Shift_Down"};
    QTest::newRow("Complexity") << "Complexity"
                                << QStringList{"Full_Avg_Density", "Low_Avg_Density", "High_Avg_Density", "Pedal",
                                               "Intensity"};
    QTest::newRow("Pattern") << "Pattern" << PatternAntecedents;
    QTest::newRow("Mute_Kick offers the Pattern table") << "Mute_Kick" << PatternAntecedents;
    QTest::newRow("Mute_Snare offers the Pattern table") << "Mute_Snare" << PatternAntecedents;
}

// Catches a wrong antecedent order (rows store positions), a missing or extra
// antecedent (5 versus 17), and a mute consequent with a table of its own.
void TestVocabulary::antecedentNames()
{
    QFETCH(QString, consequent);
    QFETCH(QStringList, names);
    const AntecedentTable *table = find(m_vocabulary.ante_and_terms, consequent);
    QVERIFY(table);
    QCOMPARE(namesOf(*table), names);
}

void TestVocabulary::termLists_data()
{
    QTest::addColumn<QString>("consequent");
    QTest::addColumn<QString>("antecedent"); // empty: the consequent's own terms
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("terms"); // empty: only the count is checked

    const QStringList levels6 = {"Low", "Mid-Low", "Middle", "Mid-High", "High", "Max"};
    const QStringList levels7 = levels6 + QStringList{"Anything"};
    const QStringList mutes = {"True", "False", "No-Change"};

    QTest::newRow("Intensity terms") << "Intensity" << "" << 6 << levels6;
    QTest::newRow("Complexity terms") << "Complexity" << "" << 6 << levels6;
    QTest::newRow("Pattern terms, Fill-4 before Fill-3")
        << "Pattern" << "" << 14
        << QStringList{"Intro-To-Chorus-1", "Fill-To-Chorus-1", "Fill-To-Chorus-2", "Fill-To-Chorus-3",
                       "Fill-To-Chorus-4",  "Fill-To-Chorus-5", "Fill-To-Chorus-6", "Fill-To-Chorus-7",
                       "Chorus-1",          "Fill-1",           "Outro",            "None",
                       "Fill-4",            "Fill-3"};
    QTest::newRow("Mute_Kick terms") << "Mute_Kick" << "" << 3 << mutes;
    QTest::newRow("Mute_Snare terms") << "Mute_Snare" << "" << 3 << mutes;

    QTest::newRow("Time_Since_Note") << "Intensity" << "Time_Since_Note" << 1 << QStringList{"Long"};
    QTest::newRow("Avg_Velocity") << "Intensity" << "Avg_Velocity" << 7 << levels7;
    QTest::newRow("Sudden_Shift") << "Intensity" << "Sudden_Shift" << 3 << QStringList{"Down", "None", "Up"};
    QTest::newRow("Time_Since_Shift_Up") << "Intensity" << "Time_Since_Shift_Up" << 1 << QStringList{"Short"};
    QTest::newRow("Time_Since_Shift_Down") << "Intensity" << "Time_Since_Shift_Down" << 1 << QStringList{"Short"};

    QTest::newRow("Full_Avg_Density") << "Complexity" << "Full_Avg_Density" << 7 << QStringList();
    QTest::newRow("Low_Avg_Density under Complexity") << "Complexity" << "Low_Avg_Density" << 7 << levels7;
    QTest::newRow("High_Avg_Density under Complexity: 5 terms")
        << "Complexity" << "High_Avg_Density" << 5 << QStringList{"Low", "Middle", "High", "Max", "Anything"};
    QTest::newRow("Pedal") << "Complexity" << "Pedal" << 2 << QStringList{"Down", "Up"};
    QTest::newRow("Intensity under Complexity") << "Complexity" << "Intensity" << 7 << levels7;

    QTest::newRow("Mode") << "Pattern" << "Mode" << 2 << QStringList{"Play", "Stop"};
    QTest::newRow("History_Mode") << "Pattern" << "History_Mode" << 2 << QStringList();
    QTest::newRow("History_Pattern: 12 terms, no Fill-1")
        << "Pattern" << "History_Pattern" << 12
        << QStringList{"Intro-To-Chorus-1", "Fill-To-Chorus-1", "Fill-To-Chorus-2", "Fill-To-Chorus-3",
                       "Fill-To-Chorus-4",  "Fill-To-Chorus-5", "Fill-To-Chorus-6", "Fill-To-Chorus-7",
                       "Chorus-1",          "Outro",            "None",             "Anything"};
    QTest::newRow("Complexity under Pattern") << "Pattern" << "Complexity" << 7 << QStringList();
    QTest::newRow("Intensity under Pattern") << "Pattern" << "Intensity" << 7 << QStringList();
    QTest::newRow("Bar: 32th, not 32nd")
        << "Pattern" << "Bar" << 8
        << QStringList{"8th", "16th", "24th", "32th", "End-4th", "End-12th", "End-20th", "End-28th"};
    QTest::newRow("Change_Intensity") << "Pattern" << "Change_Intensity" << 3 << QStringList{"Up", "Same", "Down"};
    QTest::newRow("Change_Intensity_Short") << "Pattern" << "Change_Intensity_Short" << 3 << QStringList();
    QTest::newRow("History_Mute_Snare") << "Pattern" << "History_Mute_Snare" << 2 << QStringList{"True", "False"};
    QTest::newRow("History_Mute_Kick") << "Pattern" << "History_Mute_Kick" << 2 << QStringList();
    QTest::newRow("High_Avg_Density under Pattern: 7 terms")
        << "Pattern" << "High_Avg_Density" << 7 << QStringList{"None"} + levels6;
    QTest::newRow("Low_Avg_Density under Pattern: 7 terms")
        << "Pattern" << "Low_Avg_Density" << 7 << QStringList{"None"} + levels6;
    QTest::newRow("Time_Since_Pedal") << "Pattern" << "Time_Since_Pedal" << 1 << QStringList{"Very-Short"};
    QTest::newRow("Time_Since_KS_Muted") << "Pattern" << "Time_Since_KS_Muted" << 1 << QStringList{"Very-Long"};
    QTest::newRow("Time_Since_Kick_Muted") << "Pattern" << "Time_Since_Kick_Muted" << 1 << QStringList{"Long"};
    QTest::newRow("Time_In_Bar") << "Pattern" << "Time_In_Bar" << 1 << QStringList{"Last-Quarter"};
    QTest::newRow("Hype") << "Pattern" << "Hype" << 1 << QStringList{"Coming"};
    QTest::newRow("High_Avg_Density under Mute_Kick") << "Mute_Kick" << "High_Avg_Density" << 7 << QStringList();
    QTest::newRow("Bar under Mute_Snare") << "Mute_Snare" << "Bar" << 8 << QStringList();
}

// Catches a miscounted or misspelt term list, a term out of order, and a
// lookup that takes an antecedent's terms from another consequent's table.
void TestVocabulary::termLists()
{
    QFETCH(QString, consequent);
    QFETCH(QString, antecedent);
    QFETCH(int, count);
    QFETCH(QStringList, terms);
    const QStringList *found = termsOf(m_vocabulary, consequent, antecedent);
    QVERIFY(found);
    QCOMPARE(found->size(), count);
    if (!terms.isEmpty())
        QCOMPARE(*found, terms);
}

void TestVocabulary::none_data()
{
    QTest::addColumn<QString>("consequent");
    QTest::addColumn<QString>("antecedent");
    QTest::addColumn<int>("position"); // of "None", -1 where it is no term

    QTest::newRow("Pattern terms") << "Pattern" << "" << 11;
    QTest::newRow("Intensity terms") << "Intensity" << "" << -1;
    QTest::newRow("Sudden_Shift") << "Intensity" << "Sudden_Shift" << 1;
    QTest::newRow("History_Pattern") << "Pattern" << "History_Pattern" << 10;
    QTest::newRow("High_Avg_Density under Pattern") << "Pattern" << "High_Avg_Density" << 0;
    QTest::newRow("Low_Avg_Density under Mute_Kick") << "Mute_Kick" << "Low_Avg_Density" << 0;
    QTest::newRow("High_Avg_Density under Mute_Snare") << "Mute_Snare" << "High_Avg_Density" << 0;
    QTest::newRow("High_Avg_Density under Complexity") << "Complexity" << "High_Avg_Density" << -1;
    QTest::newRow("Low_Avg_Density under Complexity") << "Complexity" << "Low_Avg_Density" << -1;
}

// Catches "None" treated as a missing value (dropped or moved) rather than a
// term like any other, and "None" added where the list has none.
void TestVocabulary::none()
{
    QFETCH(QString, consequent);
    QFETCH(QString, antecedent);
    QFETCH(int, position);
    const QStringList *found = termsOf(m_vocabulary, consequent, antecedent);
    QVERIFY(found);
    QCOMPARE(found->indexOf("None"), position);
}

// Catches swapped positions in the connective or modifier list (AND is 0, NOT is 1).
void TestVocabulary::choiceLists()
{
    QCOMPARE(connectives(), (QStringList{"AND", "OR"}));
    QCOMPARE(modifiers(), (QStringList{"IS", "NOT"}));
}

// Catches a lookup that ignores case or finds an antecedent name among the consequents.
void TestVocabulary::lookups()
{
    QVERIFY(!find(m_vocabulary.cons_and_terms, "pattern"));
    QVERIFY(!find(m_vocabulary.cons_and_terms, "Mode"));
    QVERIFY(!find(m_vocabulary.ante_and_terms, ""));
    QVERIFY(!termsOf(m_vocabulary, "Intensity", "Mode"));
    QVERIFY(!termsOf(m_vocabulary, "Pattern", "Avg_Velocity"));
}

QTEST_APPLESS_MAIN(TestVocabulary)
#include "tst_vocabulary.moc"
