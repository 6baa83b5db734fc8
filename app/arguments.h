#ifndef KESTRIN_APP_ARGUMENTS_H
#define KESTRIN_APP_ARGUMENTS_H

#include "deletion/filedeleter.h"
#include "platform/nativestring.h"
#include "platform/shellquote.h"
#include "platform/targetfolder.h"

// What the command line asks for: one folder. "--help" or "-h" (on Windows also "/?", "/h" and
// "/help") and "--version" ask for those instead; "--" makes every argument after it a folder
// argument whatever it looks like (a folder called --help is also reached as ./--help). Any other
// option word (isOptionWord) is an option kestrin does not know, and more than one folder is
// refused: "kestrin /x/my photos" must not remove /x/my.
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
    bool dryRun = false;      // --dry-run, -n: say what a run would do, and do nothing
};

// `slashOptions`: whether a single-slash word is an option (platform::slashWordsAreOptions(),
// true on Windows).
Arguments parseArguments(const QList<platform::NativeString> &arguments,
                         bool slashOptions = platform::slashWordsAreOptions());

// Whether an argument before "--" is read as an option rather than a folder: a word that begins
// with '-' (but "-" alone), and, with `slashOptions`, a '/' followed by a word with no further '/'
// or '\' ("/?", "/h", "/quiet"; never "/", "/data/x" or "//server/share").
bool isOptionWord(const QString &argument, bool slashOptions);

// Why the folder argument must not be worked on, or nullptr when it may. Refused, before anything
// is touched or logged: an empty path (the working directory), a last component "." or "..",
// a link, anything that is not a folder, and the root of a drive.
const char *refusalReason(const platform::NativeString &folder, platform::TargetFolder::State state);

// The command that runs kestrin on `folder` again, for the words a stopped run ends with, with
// the folder quoted as the system's shell reads it (platform::shellArgument). "--" goes before a
// folder that would be read as an option. A null string when no command line can say the folder
// safely (Windows: a name with '%', for one).
QString goOnCommand(const platform::NativeString &folder);

// How a stopped run says to go on, after "to go on, ": "run: " and goOnCommand, or, when there is
// no such command, that the name cannot be typed safely, with the folder written as quotedText
// writes it (platform/escapedtext.h), which no shell takes for a path.
QString goOnWords(const platform::NativeString &folder);

// The text --help prints.
QString helpText();

#endif
