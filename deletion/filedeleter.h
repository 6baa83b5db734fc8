#ifndef KESTRIN_DELETION_FILEDELETER_H
#define KESTRIN_DELETION_FILEDELETER_H

#include <QStringList>
#include <QThread>

// The worker thread that deletes the listed files in batches paced by the busy time of physical
// disk 0, and reports every file on the console. Each file is deleted relative to the work folder
// it was listed in, held open for the run, never through a link. Folders, and files it could not
// delete, are left to the caller's final removal. Start it once; destroy it only after its thread
// has finished.
class FileDeleter : public QThread
{
    Q_OBJECT

public:
    FileDeleter(const QStringList &files, const QString &workFolder);

protected:
    void run() override;

private:
    const QStringList files;  // shared with the caller; neither side changes it
    const QString workFolder;
};

#endif
