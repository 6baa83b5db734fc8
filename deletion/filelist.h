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

    // `rootDisplay` is the work folder as the console shows it.
    explicit FileList(const QString &rootDisplay = QString());

    // Adds a folder below `parent` and returns its number. `identity`, when given, is the folder
    // that was listed: the deletion enters no other folder at that name.
    int addFolder(int parent, platform::NameRef name, const platform::FileIdentity *identity = nullptr);
    void addFile(int folder, platform::NameRef name);

    qint64 size() const { return fileCount; }
    // Folders of the list, the work folder among them.
    int folderCount() const { return int(folders.size()); }
    bool isEmpty() const { return fileCount == 0; }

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

    // Reads the files in listing order.
    class Reader
    {
    public:
        explicit Reader(const FileList &list) : list(list) {}
        bool next(File *file);

    private:
        const FileList &list;
        size_t chunk = 0;
        int at = 0;
        int folder = kRootFolder;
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
    void appendNumber(quint32 value);

    QString rootDisplay;
    QVector<Folder> folders;
    QByteArray folderNames;
    // File records, in chunks that are filled and never moved: a record is a number, the name's
    // size times two, then the name; or, with the low bit set, the number of the folder the next
    // files are in, times two, plus one.
    std::vector<QByteArray> chunks;
    int lastFolder = kRootFolder;
    qint64 fileCount = 0;
};

// Adds `name` to a path as the console shows it, with one '/' between them.
void appendDisplayName(QString *path, const QString &name);

#endif
