#ifndef KESTRIN_APP_ARGUMENTS_H
#define KESTRIN_APP_ARGUMENTS_H

#include "deletion/filedeleter.h"
#include "platform/nativestring.h"
#include "platform/targetfolder.h"

// What the command line asks for: one folder. "--help" or "-h" (on Windows also "/?") and
// "--version" ask for those instead; "--" makes every argument after it a folder argument whatever it looks like (a folder
// called --help is also reached as ./--help). Any other argument that begins with '-' is an
// option kestrin does not know, and more than one folder is refused: "kestrin /x/my photos"
// must not remove /x/my.
struct Arguments {
    enum class Action {
        Run,
        Help,
        Version,
        Usage,          // no folder was given
        UnknownOption,  // `option` says which
        TooManyFolders  // more than one folder argument
    };
    Action action = Action::Usage;
    platform::NativeString folder;
    QString option;
    Pace pace = Pace::Table;  // --pace=table (the default) or --pace=adaptive
    bool quiet = false;       // --quiet, -q: no line per file
};

Arguments parseArguments(const QList<platform::NativeString> &arguments);

// Why the folder argument must not be worked on, or nullptr when it may. Refused, before anything
// is touched or logged: an empty path (the working directory), a last component "." or "..",
// a link, anything that is not a folder, and the root of a drive.
const char *refusalReason(const platform::NativeString &folder, platform::TargetFolder::State state);

// The command that runs kestrin on `folder` again, for the words a stopped run ends with, quoted
// as the system's shell reads it (Linux: in '...', or $'...' with \xHH for a control character
// and for each byte of a name that is not valid text, so that the line can be pasted, names the
// very folder and shows no raw control character; Windows: in "..." when it
// has a blank or a character cmd treats as its own). "--" goes before a folder that begins with
// '-'.
QString goOnCommand(const platform::NativeString &folder);

// The text --help prints.
QString helpText();

#endif
