#include "app/arguments.h"

#include "platform/escapedtext.h"

#include <cstring>

using platform::NativeString;
using platform::TargetFolder;

Arguments parseArguments(const QList<NativeString> &arguments)
{
    Arguments parsed;
    QList<NativeString> folders;
    bool optionsEnded = false;
    for (const NativeString &argument : arguments) {
        const QString text = platform::displayForm(argument);
#ifdef Q_OS_WIN
        // A Windows user's first try at help. '?' is in no Windows name: it can name no folder.
        if (!optionsEnded && text == QLatin1String("/?")) {
            parsed.action = Arguments::Action::Help;
            return parsed;
        }
#endif
        if (optionsEnded || !text.startsWith(QLatin1Char('-')) || text == QLatin1String("-")) {
            folders.append(argument);
        } else if (text == QLatin1String("--")) {
            optionsEnded = true;
        } else if (text == QLatin1String("--help") || text == QLatin1String("-h")) {
            parsed.action = Arguments::Action::Help;
            return parsed;
        } else if (text == QLatin1String("--version")) {
            parsed.action = Arguments::Action::Version;
            return parsed;
        } else if (text == QLatin1String("--quiet") || text == QLatin1String("-q")) {
            parsed.quiet = true;
        } else if (text == QLatin1String("--pace=table")) {
            parsed.pace = Pace::Table;
        } else if (text == QLatin1String("--pace=adaptive")) {
            parsed.pace = Pace::Adaptive;
        } else if (parsed.option.isEmpty()) {
            parsed.option = text;
        }
    }
    if (!parsed.option.isEmpty())
        parsed.action = Arguments::Action::UnknownOption;
    else if (folders.size() > 1)
        parsed.action = Arguments::Action::TooManyFolders;
    else if (folders.size() == 1) {
        parsed.action = Arguments::Action::Run;
        parsed.folder = folders.first();
    }
    return parsed;
}

const char *refusalReason(const NativeString &folder, TargetFolder::State state)
{
    if (folder.isEmpty())
        return "is empty, which would mean the current working directory; name the folder to remove.";
    switch (state) {
    case TargetFolder::State::DotName:
        return "does not end in a folder's own name (\".\" and \"..\" mean the working directory or a folder "
               "above it); name the folder itself.";
    case TargetFolder::State::Link:
        return "is a symbolic link or junction; name the folder itself, not a link to it.";
    case TargetFolder::State::NotAFolder:
        return "is not a folder; kestrin removes folders only.";
    case TargetFolder::State::DriveRoot:
        return "is the root of a drive; name a folder below it.";
    case TargetFolder::State::NotAName:
        return "does not end in a folder's name (a ':' names a stream or a drive, never a folder); name the "
               "folder itself.";
    case TargetFolder::State::Folder:
    case TargetFolder::State::Missing:
    case TargetFolder::State::Unopenable:
        break;
    }
    return nullptr;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: kestrin [--quiet] [--pace=table|adaptive] [--] <directoryPath>\n"
        "Empties and removes one folder tree at a pace the disk can bear: the folder is moved to\n"
        "the root of its drive, its files are deleted in batches whose size and pause follow how\n"
        "busy the disk is, then what is left is removed. A line per file (not with --quiet), a\n"
        "progress line at most every 10 s and a closing summary go to standard error;\n"
        "kestrin.log in the working directory records the start, the total and the completion.\n"
        "\n"
        "  -h, --help     show this text and exit (on Windows also /?)\n"
        "      --version  show the version and exit\n"
        "  -q, --quiet    no line per file: only progress (every 10 s at most, with the time left),\n"
        "                 warnings, failures with their reasons and the closing summary\n"
        "      --pace=table     pace by the disk's busy time and a fixed table (the default)\n"
        "      --pace=adaptive  delete as fast as the disk's request time (and on ext4 the\n"
        "                       journal's commit time) stays near its quiet level\n"
        "      --         the next argument is the folder, whatever it looks like\n"
        "\n"
        "Exit status: 0 when the folder is gone (or was not there) and when another kestrin is\n"
        "running; 1 when something of the folder stayed or it could not be reached (the console\n"
        "says what and why); 255 when the run was refused before anything was touched (a bad\n"
        "argument, too few open files allowed, the single-instance guard not created).\n");
}

QString goOnCommand(const platform::NativeString &native)
{
    const QString folder = platform::displayForm(native);
    QString command = QStringLiteral("kestrin ");
    if (folder.startsWith(QLatin1Char('-')))
        command += QLatin1String("-- ");
#ifdef Q_OS_WIN
    const QString special = QStringLiteral(" \t&|<>^()%!,;=");
    bool plain = !folder.isEmpty();
    for (const QChar c : folder)
        plain = plain && !special.contains(c);
    return command + (plain ? folder : QLatin1Char('"') + folder + QLatin1Char('"'));
#else
    // By code point, so that a character beyond the first plane is judged whole.
    const QVector<uint> points = folder.toUcs4();
    const auto safe = [](uint c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::strchr("_./+,:@%=-", int(c)) != nullptr || (c > 0x7f && QChar::isPrint(c) && !QChar::isSpace(c));
    };
    // Printable as the console shows it: Qt counts the marks that turn text around as printable.
    const auto printableCharacter = [](uint c) {
        return QChar::isPrint(c) && (c > 0xffff || !platform::isEscapedCharacter(QChar(ushort(c))));
    };
    bool plain = !points.isEmpty(), printable = true;
    for (const uint c : points) {
        plain = plain && c != 0 && safe(c) && printableCharacter(c);
        printable = printable && printableCharacter(c);
    }
    // A name that is not valid text shows replacement characters: the shell must get its bytes.
    if (platform::nativeForm(folder) != native) {
        QString quoted = QStringLiteral("$'");
        for (const char byte : native) {
            const uchar c = uchar(byte);
            if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\')
                quoted += QLatin1Char(char(c));
            else
                quoted += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        }
        return command + quoted + QLatin1Char('\'');
    }
    if (plain)
        return command + folder;
    if (printable) {
        QString quoted = folder;
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        return command + QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    // $'...' takes bytes as \xHH: each character that is not printable goes as the bytes of its
    // local form, so that the shell gives kestrin the very name.
    QString quoted = QStringLiteral("$'");
    for (const uint c : points) {
        const QString character = QString::fromUcs4(&c, 1);
        if (printableCharacter(c) && c != '\'' && c != '\\') {
            quoted += character;
            continue;
        }
        for (const char byte : character.toLocal8Bit())
            quoted += QStringLiteral("\\x%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    }
    return command + quoted + QLatin1Char('\'');
#endif
}
