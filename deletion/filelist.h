#ifndef KESTRIN_DELETION_FILELIST_H
#define KESTRIN_DELETION_FILELIST_H

#include "platform/folderhandle.h"
#include "platform/nativestring.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <vector>

// The files a run deletes, in listing order, held compactly: a cache of ten million files must
// fit in memory. Each folder is kept once, as its parent and its name; each file as the bytes of
// its name after a mark of the folder it lies in, which is written only when the folder changes.
// Names stay in native form, exactly as the system gave them. Folder 0 is the work folder itself.
//
// Written by one thread, then only read; reading from several threads at once is safe.
class FileList
{
public:
    static constexpr int kRootFolder = 0;

    // `rootDisplay` is the work folder as the console shows it. With `withPlaces`, each file's
    // place (platform::FolderEntry) is kept too, for reading the list in place order.
    explicit FileList(const QString &rootDisplay = QString(), bool withPlaces = false);

    // Adds a folder below `parent` and returns its number. `identity`, when given, is the folder
    // that was listed: the deletion enters no other folder at that name.
    int addFolder(int parent, platform::NameRef name, const platform::FileIdentity *identity = nullptr);
    void addFile(int folder, platform::NameRef name, quint64 place = 0);

    qint64 size() const { return fileCount; }
    // Folders of the list, the work folder among them.
    int folderCount() const { return int(folders.size()); }
    bool isEmpty() const { return fileCount == 0; }
    bool hasPlaces() const { return withPlaces; }

    int parentOf(int folder) const { return folders.at(folder).parent; }
    // The walk up the listed tree: the first folder from `folder` up (itself first, never the
    // work folder) for which `found(folder)` holds, or kRootFolder when none does.
    template <typename Found>
    int findUp(int folder, Found found) const
    {
        for (int at = folder; at != kRootFolder; at = parentOf(at)) {
            if (found(at))
                return at;
        }
        return kRootFolder;
    }
    // Levels below the work folder: 0 for kRootFolder, 1 for a folder in it.
    int depthOf(int folder) const { return folders.at(folder).depth; }
    platform::NameRef folderName(int folder) const;
    // The listed folder's identity, or nullptr when it was not recorded.
    const platform::FileIdentity *folderIdentity(int folder) const;

    // The path a console line shows for a file, with '/' between the names: the work folder as
    // given, then the names below it.
    QString displayPath(int folder, platform::NameRef name) const;

    // The same for a folder of the list (the work folder itself for kRootFolder).
    QString folderDisplayPath(int folder) const;

    struct File {
        int folder;
        platform::NameRef name;  // valid for as long as the list
    };

    // Reads the files in listing order; `*place`, when asked, is the file's place (0 in a list
    // kept without places).
    class Reader
    {
    public:
        explicit Reader(const FileList &list) : list(list) {}
        bool next(File *file, quint64 *place = nullptr);

    private:
        const FileList &list;
        size_t chunk = 0;
        int at = 0;
        int folder = kRootFolder;
    };

    // Reads the files in spans of `span` files in listing order, each span in place order (files
    // of the same place in listing order); a list kept without places in listing order. Deleting
    // files near on the disk one after another reads each block of the filesystem's own records
    // of them once, where listing order (a folder's names, in the order of their hash) can read
    // one for each file; the span bounds the memory this takes, about 40 bytes a file. Files
    // more than kDeepest levels below the work folder come after the others of their span, in
    // listing order: each step from one file's folder to another's costs the levels between
    // them, and by place in a chain thousands of levels deep that is thousands a file.
    class PlaceOrderReader
    {
    public:
        static constexpr size_t kSpan = size_t(1) << 17;
        static constexpr int kDeepest = 16;

        explicit PlaceOrderReader(const FileList &list, size_t span = kSpan);
        bool next(File *file);

    private:
        struct Placed {
            quint64 place;
            File file;
            bool deep;
        };

        const FileList &list;
        Reader reader;
        size_t span;
        std::vector<Placed> placed;
        size_t at = 0;
    };

private:
    struct Folder {
        int parent;
        int nameAt;  // in folderNames
        int nameSize;
        int depth;  // levels below the work folder
        bool identityKnown;
        platform::FileIdentity identity;
    };

    void reserveRecord(int size);
    void appendNumber(quint64 value);

    QString rootDisplay;
    QVector<Folder> folders;
    QByteArray folderNames;
    // File records, in chunks that are filled and never moved: a record is a number, the name's
    // size times two, then the name, then (with places kept) the place as a number; or, with the
    // low bit set, the number of the folder the next files are in, times two, plus one.
    std::vector<QByteArray> chunks;
    int lastFolder = kRootFolder;
    qint64 fileCount = 0;
    bool withPlaces = false;
};

// Adds `name` to a path as the console shows it, with one '/' between them.
void appendDisplayName(QString *path, const QString &name);

#endif
