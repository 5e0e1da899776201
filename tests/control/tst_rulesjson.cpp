// The custom rules mapping as JSON text, and the plain parts of a remote
// request: the multipart boundary and the request URL.

#include "control/remoterequest.h"
#include "control/rulesjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <nlohmann/json.hpp>

// Tests that RulesJson::jsonText writes a rules mapping as exact bytes, and that those bytes read
// back as the same mapping. The read-back uses two independent JSON parsers: nlohmann's
// ordered_json, which keeps key order, and QJsonDocument, which is checked by key lookup. It also
// tests that Remote::boundaryFor picks a multipart boundary absent from every part, and that
// Remote::requestUrl either builds a URL from a typed address or refuses it with a message. Each
// data function adds rows whose columns the matching test function reads with QFETCH. The metatype
// declaration is what lets CustomRules be a QTest column.
Q_DECLARE_METATYPE(CustomRules)

namespace {

// The default size of -1 reads up to the first NUL, so text with an embedded NUL, as in the
// control-character row, must pass its size explicitly.
QString utf8(const char *text, int size = -1)
{
    return QString::fromUtf8(text, size);
}

} // namespace

class TestRulesJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jsonText_data();
    void jsonText();
    void boundaryAvoidsContents();
    void requestUrl_data();
    void requestUrl();
};

void TestRulesJson::jsonText_data()
{
    QTest::addColumn<CustomRules>("rules");
    QTest::addColumn<QByteArray>("expected");

    // The expected texts are what Python's json.dumps gives for the same
    // ordered mapping.
    QTest::newRow("empty") << CustomRules{} << QByteArray("{}");
    QTest::newRow("one key") << CustomRules{{"Pattern", {"Mode['Play'] ,Pattern['Outro']"}}}
                             << QByteArray(R"js({"Pattern": ["Mode['Play'] ,Pattern['Outro']"]})js");
    // The keys are deliberately not alphabetical, so output with sorted keys fails this row; the
    // two rules under Pattern must also keep their order.
    QTest::newRow("first-appearance order")
        << CustomRules{{"Pattern", {"Mode['Play'] ,Pattern['Fill-1']", "Bar['8th'] ,Pattern['Outro']"}},
                       {"Intensity", {"Hype['Coming'] ,Intensity['Max']"}},
                       {"Accent", {"Bar['16th'] ,Accent['Low']"}}}
        << QByteArray(R"js({"Pattern": ["Mode['Play'] ,Pattern['Fill-1']", "Bar['8th'] ,Pattern['Outro']"], )js"
                      R"js("Intensity": ["Hype['Coming'] ,Intensity['Max']"], "Accent": ["Bar['16th'] ,Accent['Low']"]})js");
    QTest::newRow("non-ASCII")
        << CustomRules{{utf8("\u00dcbergang"),
                        {utf8("Tempo['schnell'] \u00e9 \u00df \u20ac ,\u00dcbergang['\u00c5']")}}}
        << QByteArray(
               R"js({"\u00dcbergang": ["Tempo['schnell'] \u00e9 \u00df \u20ac ,\u00dcbergang['\u00c5']"]})js");
    QTest::newRow("beyond the basic plane")
        << CustomRules{{"Pattern", {utf8("\U0001F941 drum \U0001D11E ,Pattern['x']")}}}
        << QByteArray(R"js({"Pattern": ["\ud83e\udd41 drum \ud834\udd1e ,Pattern['x']"]})js");
    QTest::newRow("quotes and backslashes")
        << CustomRules{{"Pat\"tern", {"say \"hi\" C:\\dir\\ ,Pat\"tern['\\']"}}, {"/slash", {"a/b ,/slash['']"}}}
        << QByteArray(R"js({"Pat\"tern": ["say \"hi\" C:\\dir\\ ,Pat\"tern['\\']"], "/slash": ["a/b ,/slash['']"]})js");
    const char controls[] = "\x00\x01\x08\t\n\x0b\x0c\r\x1f\x7f ,Pattern['x']";
    QTest::newRow("control characters")
        << CustomRules{{"Pattern", {utf8(controls, sizeof controls - 1)}}}
        << QByteArray(R"js({"Pattern": ["\u0000\u0001\b\t\n\u000b\f\r\u001f\u007f ,Pattern['x']"]})js");
    // An empty key and an empty rule must both survive rather than be dropped.
    QTest::newRow("empty name and text") << CustomRules{{"", {"", ","}}} << QByteArray(R"js({"": ["", ","]})js");
}

// Catches sorted keys, wrong separators, raw or uppercase-hex non-ASCII, a
// missing surrogate pair, and quotes, backslashes or control characters that
// are not escaped; then checks that JSON parsers read the same mapping back.
void TestRulesJson::jsonText()
{
    QFETCH(CustomRules, rules);
    QFETCH(QByteArray, expected);

    const QByteArray text = RulesJson::jsonText(rules);
    QCOMPARE(text, expected);

    // ordered_json keeps the keys in text order, so rebuilding the list and comparing it with
    // rules also checks order.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.toStdString());
    CustomRules back;
    for (const auto &item : parsed.items()) {
        QStringList texts;
        for (const auto &rule : item.value())
            texts.append(QString::fromStdString(rule.get<std::string>()));
        back.append({QString::fromStdString(item.key()), texts});
    }
    QCOMPARE(back, rules);

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // QJsonObject merges duplicate keys and does not keep order, so the size check catches lost or
    // merged keys and the loop compares values by key.
    QCOMPARE(object.size(), rules.size());
    for (const RuleGroup &group : rules)
        QCOMPARE(object.value(group.consequent).toVariant().toStringList(), group.rules);
}

// Catches a boundary that occurs in a part's content, which would cut the
// part short at the server.
void TestRulesJson::boundaryAvoidsContents()
{
    // No part contains the base, so it is returned unchanged.
    QCOMPARE(Remote::boundaryFor({"abc", "def"}, "xyz"), QByteArray("xyz"));
    // Both the base and base-1 occur in the parts, so the first free candidate, xyz-2, is
    // expected.
    QCOMPARE(Remote::boundaryFor({"mode", "--xyz\r\n", "and xyz-1 too"}, "xyz"), QByteArray("xyz-2"));

    // The content already holds a delimiter line made from the requested base, so the chosen
    // boundary must differ from it.
    const QByteArray file = "\r\n--velloran-0\r\nContent-Disposition: form-data; name=\"mode\"\r\n";
    const QByteArray boundary = Remote::boundaryFor({file}, "velloran-0");
    QVERIFY(!file.contains(boundary));
}

void TestRulesJson::requestUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url"); // empty when the address must be refused

    // The port is optional, and an IPv6 address keeps its brackets in the URL.
    QTest::newRow("address and port") << "127.0.0.1:5000" << "http://127.0.0.1:5000/start";
    QTest::newRow("address alone") << "192.168.1.20" << "http://192.168.1.20/start";
    QTest::newRow("host name") << "drums.local:8080" << "http://drums.local:8080/start";
    QTest::newRow("IPv6 in brackets") << "[fe80::1]:5000" << "http://[fe80::1]:5000/start";
    // Every row from here on must be refused, including surrounding spaces, which must not be
    // trimmed away.
    QTest::newRow("port not a number") << "127.0.0.1:abc" << "";
    QTest::newRow("port out of range") << "127.0.0.1:70000" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("leading space") << " 127.0.0.1:5000" << "";
    QTest::newRow("trailing space") << "127.0.0.1:5000 " << "";
    QTest::newRow("scheme typed") << "http://127.0.0.1:5000" << "";
    QTest::newRow("path typed") << "127.0.0.1:5000/x" << "";
    QTest::newRow("slash typed") << "127.0.0.1:5000/" << "";
    QTest::newRow("query typed") << "127.0.0.1:5000?a=" << "";
    QTest::newRow("fragment typed") << "127.0.0.1:5000#" << "";
    QTest::newRow("user info typed") << "user@127.0.0.1:5000" << "";
    QTest::newRow("stray percent") << "127.0.0.1%:5000" << "";
}

// Catches an address that moves the request to another path, query, fragment
// or host, or a parse that quietly repairs what was typed.
void TestRulesJson::requestUrl()
{
    QFETCH(QString, address);
    QFETCH(QString, url);

    const Remote::Target target = Remote::requestUrl(address, QStringLiteral("/start"));
    if (url.isEmpty()) {
        // A refused address must give an invalid URL and a message that starts by quoting the
        // address as typed.
        QVERIFY(!target.url.isValid());
        QVERIFY2(target.problem.startsWith(QStringLiteral("\"%1\" is not a server address: ").arg(address)),
                 qPrintable(target.problem));
    } else {
        QVERIFY2(target.problem.isEmpty(), qPrintable(target.problem));
        // FullyEncoded makes any percent-encoding show in the comparison.
        QCOMPARE(target.url.toString(QUrl::FullyEncoded), url);
    }
}

// This builds main on a console application object without a GUI; the moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRulesJson)
#include "tst_rulesjson.moc"
