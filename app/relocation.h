#ifndef KESTRIN_APP_RELOCATION_H
#define KESTRIN_APP_RELOCATION_H

#include <QString>

// Where the folder is moved before it is emptied: the root of its drive followed by the folder's
// own name ("E:\cache\photos" -> "E:\photos"; on Linux "/data/cache/photos" -> "/data/photos"
// when /data is a mount point). The text is taken as given, with no normalisation.
QString relocatedPath(const QString &target);

// Why the folder argument must not be worked on, or nullptr when it may. Refused are an empty
// path (it would mean the working directory), the root of a drive (the whole drive), and a
// symbolic link or junction (what it points at lies outside the folder that was named).
const char *refusalReason(const QString &target);

#endif
