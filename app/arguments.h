#ifndef KESTRIN_APP_ARGUMENTS_H
#define KESTRIN_APP_ARGUMENTS_H

#include "platform/nativestring.h"
#include "platform/targetfolder.h"

// What the command line asks for. The first argument is the folder; arguments after it have no
// effect. As the first argument, "--help" or "-h" and "--version" ask for those instead, and "--"
// makes the argument after it the folder whatever it looks like (a folder called --help is also
// reached as ./--help).
struct Arguments {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Usage;  // Usage: no folder was given
    platform::NativeString folder;
};

Arguments parseArguments(const QList<platform::NativeString> &arguments);

// Why the folder argument must not be worked on, or nullptr when it may. Refused, before anything
// is touched or logged: an empty path (the working directory), a last component "." or "..",
// a link, anything that is not a folder, and the root of a drive.
const char *refusalReason(const platform::NativeString &folder, platform::TargetFolder::State state);

// The text --help prints.
QString helpText();

#endif
