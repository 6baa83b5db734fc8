// Lists a folder the way kestrin does and holds the list, as the run holds it until the end.
//
//   listfiles FOLDER
//
// Prints the number of files and the milliseconds the listing took. Run it under
// /usr/bin/time -v for the peak resident memory.

#include "deletion/filelister.h"
#include "platform/targetfolder.h"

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
    const platform::TargetFolder folder{platform::NativeString(argv[1])};
    const FileList files = listFiles(folder.folder(), platform::displayForm(platform::NativeString(argv[1])));
    std::printf("%lld files in %lld ms\n", files.size(), timer.elapsed());
    return files.isEmpty() ? 1 : 0;
}
