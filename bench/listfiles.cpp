// Lists a folder the way kestrin does and holds the list, as the run holds it until the end.
//
//   listfiles FOLDER
//
// Prints the number of files and the milliseconds the listing took. Run it under
// /usr/bin/time -v for the peak resident memory.

#include "platform/filelister.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: listfiles FOLDER\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const QStringList files = platform::listFiles(QString::fromLocal8Bit(argv[1]));
    std::printf("%d files in %lld ms\n", int(files.size()), timer.elapsed());
    return files.isEmpty() ? 1 : 0;
}
