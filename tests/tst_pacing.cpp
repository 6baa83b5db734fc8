/*
 * Checks, from tables of rows, how a disk reading is clamped and turned into a batch size and a
 * pause, and how it is printed. Each _data slot fills the table that the slot of the same name
 * fetches by column name, once per row, so names and types must agree in both.
 */
#include "deletion/pacing.h"

#include <QtTest>

class tst_Pacing : public QObject
{
    Q_OBJECT

private slots:
    void pacing_data();
    void pacing();
    void shownReadingIsAPlainNumber_data();
    void shownReadingIsAPlainNumber();
};

void tst_Pacing::pacing_data()
{
    QTest::addColumn<double>("raw");
    QTest::addColumn<double>("reading");
    QTest::addColumn<int>("batchSize");
    QTest::addColumn<int>("pauseMs");

    QTest::newRow("negative clamps to 0") << -5.0 << 0.0 << 100 << 20;
    QTest::newRow("0") << 0.0 << 0.0 << 100 << 20;
    QTest::newRow("29.9") << 29.9 << 29.9 << 100 << 20;
    // A limit belongs to the band above it: 29.9 still gives 100 and 20, 30 already gives 50 and
    // 50. The rows on either side of 30, 60 and 80 pin this.
    QTest::newRow("30") << 30.0 << 30.0 << 50 << 50;
    QTest::newRow("59.99") << 59.99 << 59.99 << 50 << 50;
    QTest::newRow("60") << 60.0 << 60.0 << 20 << 100;
    QTest::newRow("79.99") << 79.99 << 79.99 << 20 << 100;
    QTest::newRow("80") << 80.0 << 80.0 << 5 << 500;
    QTest::newRow("100") << 100.0 << 100.0 << 5 << 500;
    QTest::newRow("above 100 clamps to 100") << 250.0 << 100.0 << 5 << 500;
}

void tst_Pacing::pacing()
{
    QFETCH(double, raw);
    QFETCH(double, reading);
    QFETCH(int, batchSize);
    QFETCH(int, pauseMs);

    QCOMPARE(clampReading(raw), reading);
    // The raw value is clamped first, so 250 is paced as 100: batches of 5, pauses of 500.
    const PacingStep step = pacingFor(clampReading(raw));
    QCOMPARE(step.batchSize, batchSize);
    // QCOMPARE wants the same type on both sides, hence the cast.
    QCOMPARE(int(step.pauseMs), pauseMs);
}

// The "Disk usage:" line shows the reading as Qt prints a double; a reading that is all but 0
// shows as 0, never in the exponent form.
void tst_Pacing::shownReadingIsAPlainNumber_data()
{
    QTest::addColumn<double>("reading");
    QTest::addColumn<QString>("shown");
    QTest::newRow("all but 0") << 1e-300 << QStringLiteral("0");
    // Qt's default format turns to an exponent below 0.0001, so 0.00009 would print as 9e-05.
    QTest::newRow("below a ten-thousandth") << 0.00009 << QStringLiteral("0");
    QTest::newRow("a ten-thousandth") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("12.5") << 12.5 << QStringLiteral("12.5");
    QTest::newRow("100") << 100.0 << QStringLiteral("100");
}

void tst_Pacing::shownReadingIsAPlainNumber()
{
    QFETCH(double, reading);
    QFETCH(QString, shown);
    QString text;
    // Without nospace() a space would follow the number and the exact comparison would fail.
    QDebug(&text).nospace() << shownReading(reading);
    QCOMPARE(text, shown);
}

QTEST_APPLESS_MAIN(tst_Pacing)
#include "tst_pacing.moc"
