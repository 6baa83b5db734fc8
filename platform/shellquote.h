#ifndef KESTRIN_PLATFORM_SHELLQUOTE_H
#define KESTRIN_PLATFORM_SHELLQUOTE_H

#include "platform/nativestring.h"

#include <QString>

// How the system's shell reads what a person types: for the command a stopped run gives to go
// on, and for the words the command line takes as options.
namespace platform {

// `path` as one argument of a command line typed or pasted into the system's shell, such that
// the shell hands the program exactly `path`. True with `*argument` set; false when no command
// line can say it safely.
// Linux (sh, bash): always true. The path as it is when it needs no quoting, in '...' when it
// is printable, else in $'...' with \xHH for a control character and for each byte of a name that
// is not valid text, so that the line names the very folder and shows no raw control character.
// Windows (cmd.exe): the path as it is, or in "..." when it has a blank or a character cmd.exe
// treats as its own (a backslash before the closing quote doubled, as the program's own parsing
// of the command line wants it). False when it holds '%', '!', '^' or '"' (cmd.exe expands
// %NAME% even between quotes, and !NAME! where delayed expansion is on), a character the
// console and the log show escaped, or one the ANSI code page cannot hold, which the log and a
// redirected console write as its escape: any of those, copied, names another path.
bool shellArgument(const NativeString &path, QString *argument);

// Whether a word of the command line that starts with a single '/' ("/?", "/help", "/q") is an
// option: on Windows, where that is how programs take options, so that "kestrin /help" never
// reaches the folder \help of the current drive; not on Linux, where it is a path.
bool slashWordsAreOptions();

}  // namespace platform

#endif
