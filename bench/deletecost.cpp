// Per-file cost of the deletion kestrin does (relative to the open work folder, through a chain
// of open folders, never through a link) against a plain delete by full path, on identical trees.
//
//   deletecost [files] [folders] [rounds] [scratch folder]
//
// Each round builds two identical trees, lists them as kestrin does, and deletes every listed
// file of one tree each way, the order of the two alternating from round to round. Prints one
// CSV line per round and per method, then the medians and their ratio.

#include "deletion/filelister.h"
#include "deletion/foldertree.h"
#include "platform/targetfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void makeTree(const QString &root, int files, int folders)
{
    for (int f = 0; f < folders; ++f)
        QDir().mkpath(root + QStringLiteral("/d%1").arg(f));
    for (int i = 0; i < files; ++i) {
        QFile file(root + QStringLiteral("/d%1/file-%2.cache").arg(i % folders).arg(i));
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
    }
}

// Nanoseconds per file for deleting every file of `root`, listed as kestrin lists it: through
// the open folder chain with its checks (`safe`), or by full path, with the paths put together beforehand, as a
// plain remover has them.
double timeDeletion(const QString &root, bool safe)
{
    const platform::TargetFolder work(platform::nativeForm(root));
    const FileList files = listFiles(work.folder(), root);
    // With the checks a run makes: the folder's place before every file, the folders on the way.
    FolderTree tree(work.folder(), files, [&work] { return work.standsWhereLeft(); });
    QStringList paths;
    FileList::Reader reader(files);
    FileList::File file;
    while (!safe && reader.next(&file))
        paths.append(files.displayPath(file.folder, file.name));

    QElapsedTimer timer;
    timer.start();
    int failed = 0;
    if (safe) {
        FileList::Reader inOrder(files);
        while (inOrder.next(&file))
            failed += tree.removeFile(file) == FolderTree::Outcome::Removed ? 0 : 1;
    } else {
        for (const QString &path : qAsConst(paths))
            failed += QFile::remove(path) ? 0 : 1;
    }
    const qint64 ns = timer.nsecsElapsed();
    if (failed != 0 || files.isEmpty()) {
        std::fprintf(stderr, "%d of %lld deletions failed\n", failed, files.size());
        std::exit(1);
    }
    return double(ns) / double(files.size());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.value(1, QStringLiteral("100000")).toInt();
    const int folders = args.value(2, QStringLiteral("1000")).toInt();
    const int rounds = args.value(3, QStringLiteral("5")).toInt();
    QTemporaryDir scratch(args.value(4, QDir::tempPath()) + QStringLiteral("/deletecost-XXXXXX"));
    if (files <= 0 || folders <= 0 || rounds <= 0 || !scratch.isValid()) {
        std::fprintf(stderr, "usage: deletecost [files] [folders] [rounds] [scratch folder]\n");
        return 2;
    }

    const auto safe = [](const QString &root) { return timeDeletion(root, true); };
    const auto plain = [](const QString &root) { return timeDeletion(root, false); };

    QTextStream out(stdout);
    out << "round,method,ns_per_file\n";
    std::vector<double> safeTimes, plainTimes;
    for (int round = 1; round <= rounds; ++round) {
        const QString a = scratch.filePath(QStringLiteral("a%1").arg(round));
        const QString b = scratch.filePath(QStringLiteral("b%1").arg(round));
        makeTree(a, files, folders);
        makeTree(b, files, folders);
        const bool safeFirst = round % 2 == 1;
        const double first = safeFirst ? safe(a) : plain(a);
        const double second = safeFirst ? plain(b) : safe(b);
        safeTimes.push_back(safeFirst ? first : second);
        plainTimes.push_back(safeFirst ? second : first);
        out << round << ",safe," << safeTimes.back() << "\n" << round << ",plain," << plainTimes.back() << "\n";
        out.flush();
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
    }
    const auto [safeMin, safeMax] = std::minmax_element(safeTimes.begin(), safeTimes.end());
    const auto [plainMin, plainMax] = std::minmax_element(plainTimes.begin(), plainTimes.end());
    std::fprintf(stderr,
                 "%d files in %d folders, %d rounds\n"
                 "safe (open folder chain):  median %.0f ns/file (%.0f-%.0f)\n"
                 "plain (delete by path):    median %.0f ns/file (%.0f-%.0f)\n"
                 "ratio safe/plain: %.3f (goal <= 1.2)\n",
                 files, folders, rounds, median(safeTimes), *safeMin, *safeMax, median(plainTimes), *plainMin,
                 *plainMax, median(safeTimes) / median(plainTimes));
    return 0;
}
