#include "platform/shellquote.h"

#include "platform/escapedtext.h"

namespace platform {

bool shellArgument(const NativeString &native, QString *argument)
{
    const QString path = displayForm(native);
    if (path.isEmpty() || !holdsLocally(path))
        return false;
    // No quoting gets these past cmd.exe as they are: it expands %NAME% between quotes too (a
    // folder "E:\%OS%" typed in quotes is E:\Windows_NT), !NAME! where delayed expansion is on,
    // and then takes ^ as its escape between quotes as well; a '"' ends the quotes.
    const QString unsayable = QStringLiteral("%!^\"");
    const QString special = QStringLiteral(" &|<>(),;=");
    bool plain = true;
    for (const QChar c : path) {
        if (unsayable.contains(c) || isEscapedCharacter(c))
            return false;
        plain = plain && !special.contains(c);
    }
    if (plain) {
        *argument = path;
        return true;
    }
    // The program splits its command line as CommandLineToArgvW does: backslashes right before a
    // '"' are halved, so a path that ends in one (a drive's folder typed "E:\my photos\") gets
    // them doubled, and the quote still ends the argument.
    int trailing = 0;
    while (trailing < path.size() && path.at(path.size() - 1 - trailing) == QLatin1Char('\\'))
        ++trailing;
    *argument = QLatin1Char('"') + path + QString(trailing, QLatin1Char('\\')) + QLatin1Char('"');
    return true;
}

bool slashWordsAreOptions()
{
    return true;
}

}  // namespace platform
