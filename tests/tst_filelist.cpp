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

QTEST_APPLESS_MAIN(tst_FileList)
#include "tst_filelist.moc"
