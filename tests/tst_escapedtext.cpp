#include "platform/escapedtext.h"
#include "messagelog.h"

#include <QtTest>

// Outside text on one line of the console or the log: what a terminal would act on is escaped,
// everything a reader should see as it is stays.
class tst_EscapedText : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void everyCharacter();
    void quoted_data();
    void quoted();
    void oneEscapeEverywhere();
};

void tst_EscapedText::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("/data/cache/photos") << QStringLiteral("/data/cache/photos");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("backslashes stay") << QStringLiteral("E:\\cache\\x41") << QStringLiteral("E:\\cache\\x41");
    QTest::newRow("letters and signs of other scripts")
        << QStringLiteral("caf\u00e9 \u00fcber \u0928\u092e\u0938\u094d\u0924\u0947 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u00a0\u00ad\u00ff \U0001F600")
        << QStringLiteral("caf\u00e9 \u00fcber \u0928\u092e\u0938\u094d\u0924\u0947 \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 \u00a0\u00ad\u00ff \U0001F600");
    QTest::newRow("C0: NUL, tab, line ends, ESC") << QString::fromLatin1("a\0b\tc\nd\re\x1b[2J", 13)
                                                  << QStringLiteral("a\\x00b\\x09c\\x0ad\\x0de\\x1b[2J");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    QTest::newRow("C1: first, CSI, NEL, last") << QStringLiteral("\u0080\u009b2J\u0085\u009f")
                                               << QStringLiteral("\\u0080\\u009b2J\\u0085\\u009f");
    // A Linux name's byte that is no part of UTF-8 stands as U+DC80 to U+DCFF: shown as the byte,
    // never as the character with that number (U+009B above).
    QTest::newRow("bytes that were no text") << QString(QChar(0xdc9b)) + QStringLiteral("2J") + QChar(0xdcff)
                                             << QStringLiteral("\\x9b2J\\xff");
    QTest::newRow("surrogates without their other half") << QString(QChar(0xd800)) + QStringLiteral("a") + QChar(0xdc00)
                                                         << QStringLiteral("\\ud800a\\udc00");
    QTest::newRow("just outside C1") << QStringLiteral("\u007e\u00a0") << QStringLiteral("\u007e\u00a0");
    QTest::newRow("embeddings and overrides") << QStringLiteral("\u202a\u202b\u202c\u202d\u202e")
                                              << QStringLiteral("\\u202a\\u202b\\u202c\\u202d\\u202e");
    QTest::newRow("isolates") << QStringLiteral("\u2066\u2067\u2068\u2069") << QStringLiteral("\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("direction marks") << QStringLiteral("\u200e\u200f\u061c") << QStringLiteral("\\u200e\\u200f\\u061c");
    QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029") << QStringLiteral("a\\u2028b\\u2029");
    QTest::newRow("neighbours that stay") << QStringLiteral("\u061b\u061d\u200d\u2027\u202f\u2065\u206a")
                                          << QStringLiteral("\u061b\u061d\u200d\u2027\u202f\u2065\u206a");
    QTest::newRow("a name that reads backwards") << QStringLiteral("invoice\u202egpj.exe")
                                                 << QStringLiteral("invoice\\u202egpj.exe");
}

void tst_EscapedText::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(platform::escapedText(text), shown);
}

// Over all of the Basic Multilingual Plane: exactly the characters named are escaped, and what is
// escaped is left with nothing but printable ASCII.
void tst_EscapedText::everyCharacter()
{
    QString escapedOnes;
    for (int u = 0; u <= 0xffff; ++u) {
        const QChar c{ushort(u)};
        const QString shown = platform::escapedText(QString(c));
        if (shown == QString(c))
            continue;
        QVERIFY2(platform::isEscapedCharacter(c) || c.isSurrogate(), qPrintable(QString::number(u, 16)));
        escapedOnes += c;
        for (const QChar s : shown)
            QVERIFY(s.unicode() >= 0x20 && s.unicode() < 0x7f);
    }
    QString expected;
    for (int u = 0; u < 0x20; ++u)
        expected += QChar(u);
    for (int u = 0x7f; u <= 0x9f; ++u)
        expected += QChar(u);
    expected += QStringLiteral("\u061c\u200e\u200f\u2028\u2029\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069");
    for (int u = 0xd800; u <= 0xdfff; ++u)  // alone, each half of a pair
        expected += QChar(u);
    QCOMPARE(escapedOnes, expected);
}

// A path as the console quotes it: a backslash and a quote escaped as Qt's messages escape them,
// so that the quotes end where the name does; every other character as escapedText writes it, so
// that a name reads the same on the console as in the log (Qt's own quoting writes \n where the
// log writes \x0a, and \u009B for \x9b).
void tst_EscapedText::quoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("/data/photos") << QStringLiteral("\"/data/photos\"");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("backslashes") << QStringLiteral("E:\\cache\\x41") << QStringLiteral("\"E:\\\\cache\\\\x41\"");
    QTest::newRow("a quote") << QStringLiteral("a\"b") << QStringLiteral("\"a\\\"b\"");
    QTest::newRow("line end, tab, ESC") << QStringLiteral("a\nb\tc\x1b[2J") << QStringLiteral("\"a\\x0ab\\x09c\\x1b[2J\"");
    QTest::newRow("C1") << QStringLiteral("a\u009b2J") << QStringLiteral("\"a\\u009b2J\"");
    QTest::newRow("a right-to-left override") << QStringLiteral("invoice\u202egpj.exe")
                                              << QStringLiteral("\"invoice\\u202egpj.exe\"");
    QTest::newRow("letters of other scripts") << QStringLiteral("E:\\\u7167\u7247\\caf\u00e9")
                                              << QStringLiteral("\"E:\\\\\u7167\u7247\\\\caf\u00e9\"");
}

void tst_EscapedText::quoted()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(platform::quotedText(text), shown);

    // Through Qt's message stream, spaced as a string is: "Move  "a"  to  "b"".
    MessageLog log;
    qDebug() << "Move " << platform::quoted(text) << " to " << platform::quoted(text);
    qDebug().nospace() << "at " << platform::quoted(text) << "; " << QStringLiteral("next");
    QCOMPARE(log.debug(), (QStringList{QStringLiteral("Move  %1  to  %1").arg(shown),
                                       QStringLiteral("at %1; \"next\"").arg(shown)}));
}

// Each character that is escaped reads the same wherever kestrin writes it: in the log's and the
// console's unquoted text and in a quoted path.
void tst_EscapedText::oneEscapeEverywhere()
{
    for (int u = 0; u <= 0xffff; ++u) {
        const QChar c{ushort(u)};
        if (!platform::isEscapedCharacter(c))
            continue;
        const QString escape = platform::escapeOf(c);
        QCOMPARE(platform::escapedText(QString(c)), escape);
        QCOMPARE(platform::quotedText(QString(c)), QLatin1Char('"') + escape + QLatin1Char('"'));
        // The same character through Qt's quoting, as the console wrote it: never another form.
        MessageLog log;
        qDebug() << platform::quoted(QString(c));
        QCOMPARE(log.debug().value(0), QLatin1Char('"') + escape + QLatin1Char('"'));
    }
    QCOMPARE(platform::escapeOf(QChar(0x0a)), QStringLiteral("\\x0a"));
    QCOMPARE(platform::escapeOf(QChar(0x2028)), QStringLiteral("\\u2028"));
}

QTEST_APPLESS_MAIN(tst_EscapedText)
#include "tst_escapedtext.moc"
