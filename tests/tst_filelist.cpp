#include "deletion/filelist.h"
#include "openedfolder.h"

#include <QtTest>

// The list a run deletes from: how it keeps folders and files, and how it reads them back. What
// goes into it from a real folder is tst_filelister's.
class tst_FileList : public QObject
{
    Q_OBJECT

private slots:
    void listOrderAndRecords();
    void placeOrder_data();
    void placeOrder();
    void deepFilesKeepListingOrder();
};

// The list keeps each folder once and each file as its name after its folder: a folder's files
// come back in the order they were read, with a sub-folder's files where the sub-folder was met,
// and a run of many files in many folders reads back whole.
void tst_FileList::listOrderAndRecords()
{
    FileList list(QStringLiteral("/w/"));
    const int a = list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("a"))));
    const int b = list.addFolder(a, platform::nameRef(platform::nativeForm(QStringLiteral("b"))));
    QStringList expected;
    const auto add = [&](int folder, const QString &prefix, const QString &name) {
        list.addFile(folder, platform::nameRef(platform::nativeForm(name)));
        expected << QStringLiteral("/w/") + prefix + name;
    };
    add(FileList::kRootFolder, QString(), QStringLiteral("one"));
    add(a, QStringLiteral("a/"), QStringLiteral("two"));
    add(b, QStringLiteral("a/b/"), QString(200, QLatin1Char('n')));  // a size that takes two bytes
    add(a, QStringLiteral("a/"), QStringLiteral("three"));
    add(FileList::kRootFolder, QString(), QStringLiteral("four"));
    // Enough to fill several chunks.
    for (int i = 0; i < 60000; ++i)
        add(i % 2 ? a : b, i % 2 ? QStringLiteral("a/") : QStringLiteral("a/b/"), QStringLiteral("file-%1-%2").arg(i).arg(QString(20, QLatin1Char('x'))));
    QCOMPARE(list.size(), qint64(expected.size()));
    QCOMPARE(displayPaths(list), expected);
}

// The list's names as the place-order reader gives them, one space between them.
static QString namesInPlaceOrder(const FileList &list, size_t span = FileList::PlaceOrderReader::kSpan)
{
    QStringList names;
    FileList::PlaceOrderReader reader(list, span);
    FileList::File file;
    while (reader.next(&file))
        names << platform::displayForm(file.name);
    return names.join(QLatin1Char(' '));
}

// A list kept with places reads back each file's place, whatever its size; the place-order
// reader gives each span of the listing by place, files of the same place in listing order, and
// a list kept without places in listing order.
void tst_FileList::placeOrder_data()
{
    QTest::addColumn<bool>("withPlaces");
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("expected");
    // Listed as: a1 (7), b1 (3), a2 (1 << 40), b2 (3), a3 (0), b3 (5).
    QTest::newRow("one span") << true << 100 << QStringLiteral("a3 b1 b2 b3 a1 a2");
    QTest::newRow("spans of four") << true << 4 << QStringLiteral("b1 b2 a1 a2 a3 b3");
    QTest::newRow("spans of one") << true << 1 << QStringLiteral("a1 b1 a2 b2 a3 b3");
    QTest::newRow("kept without places") << false << 100 << QStringLiteral("a1 b1 a2 b2 a3 b3");
}

void tst_FileList::placeOrder()
{
    QFETCH(bool, withPlaces);
    QFETCH(int, span);
    QFETCH(QString, expected);
    FileList list(QStringLiteral("/w"), withPlaces);
    const int a = list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("a"))));
    const int b = list.addFolder(FileList::kRootFolder, platform::nameRef(platform::nativeForm(QStringLiteral("b"))));
    const QList<QPair<QString, quint64>> files = {{QStringLiteral("a1"), 7},       {QStringLiteral("b1"), 3},
                                                  {QStringLiteral("a2"), 1ull << 40}, {QStringLiteral("b2"), 3},
                                                  {QStringLiteral("a3"), 0},       {QStringLiteral("b3"), 5}};
    for (const auto &file : files)
        list.addFile(file.first.startsWith(QLatin1Char('a')) ? a : b, platform::nameRef(platform::nativeForm(file.first)), file.second);
    QCOMPARE(list.hasPlaces(), withPlaces);

    FileList::Reader inListOrder(list);
    FileList::File file;
    quint64 place = 99;
    for (const auto &listed : files) {
        QVERIFY(inListOrder.next(&file, &place));
        QCOMPARE(platform::displayForm(file.name), listed.first);
        QCOMPARE(place, withPlaces ? listed.second : 0);
    }
    QVERIFY(!inListOrder.next(&file, &place));

    QCOMPARE(namesInPlaceOrder(list, size_t(span)), expected);
}

// Files deeper than the reader takes by place come after the others of their span, in listing
// order: by place, a chain thousands of levels deep would be walked up and down for every file.
void tst_FileList::deepFilesKeepListingOrder()
{
    FileList list(QStringLiteral("/w"), true);
    int deep = FileList::kRootFolder;
    for (int level = 0; level <= FileList::PlaceOrderReader::kDeepest; ++level)
        deep = list.addFolder(deep, platform::nameRef(platform::nativeForm(QStringLiteral("d"))));
    const int shallow = list.parentOf(deep);  // kDeepest levels down: still by place
    const QList<QPair<QString, quint64>> files = {{QStringLiteral("s1"), 9}, {QStringLiteral("x1"), 5},
                                                  {QStringLiteral("s2"), 2}, {QStringLiteral("x2"), 1}};
    for (const auto &file : files)
        list.addFile(file.first.startsWith(QLatin1Char('s')) ? shallow : deep, platform::nameRef(platform::nativeForm(file.first)), file.second);
    QCOMPARE(namesInPlaceOrder(list), QStringLiteral("s2 s1 x1 x2"));
}

QTEST_APPLESS_MAIN(tst_FileList)
#include "tst_filelist.moc"
