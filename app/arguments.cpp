/*
 * Turns the command line into one decision, words the refusals of a folder and writes the command
 * that goes on after a stopped run. parseArguments sorts the words with isOptionWord and settles
 * the action after the last one, except that help and version end the reading at once. goOnCommand
 * asks the same isOptionWord, so that the command it writes is read back as a folder and not as an
 * option. goOnWords wraps that command, or describes the folder when there is none.
 */
#include "app/arguments.h"

#include "platform/escapedtext.h"

using platform::NativeString;
using platform::TargetFolder;

// "--" itself counts as an option word, which is how parseArguments comes to see it. An empty
// argument does not: it travels on as a folder, and refusalReason refuses it.
bool isOptionWord(const QString &argument, bool slashOptions)
{
    if (argument.startsWith(QLatin1Char('-')))
        return argument != QLatin1String("-");
    return slashOptions && argument.size() > 1 && argument.startsWith(QLatin1Char('/'))
        && !argument.midRef(1).contains(QLatin1Char('/')) && !argument.contains(QLatin1Char('\\'));
}

// Collects flags and folders in one pass and picks the action at the end, when the number of
// folders is known. Options may follow the folder: "photos -n" is a dry run on photos.
Arguments parseArguments(const QList<NativeString> &arguments, bool slashOptions)
{
    Arguments parsed;
    QList<NativeString> folders;
    bool optionsEnded = false;
    for (const NativeString &argument : arguments) {
        const QString text = platform::displayForm(argument);
        // A Windows user's tries at help ('?' is in no Windows name); any other word of theirs is
        // an option kestrin does not know, never the folder of that name at the drive's root.
        const bool slashHelp = slashOptions
            && (text == QLatin1String("/?") || text.compare(QLatin1String("/h"), Qt::CaseInsensitive) == 0
                || text.compare(QLatin1String("/help"), Qt::CaseInsensitive) == 0);
        if (optionsEnded || !isOptionWord(text, slashOptions)) {
            // The native form is kept, as the display text serves only for comparing. After the
            // first "--" a second one lands here too, as a folder.
            folders.append(argument);
        } else if (text == QLatin1String("--")) {
            optionsEnded = true;
        } else if (text == QLatin1String("--help") || text == QLatin1String("-h") || slashHelp) {
            // Returned at once, so help wins over an unknown option before it: "--bogus --help"
            // shows the help, while "-- --help" names a folder.
            parsed.action = Arguments::Action::Help;
            return parsed;
        } else if (text == QLatin1String("--version")) {
            parsed.action = Arguments::Action::Version;
            return parsed;
        } else if (text == QLatin1String("--quiet") || text == QLatin1String("-q")) {
            parsed.quiet = true;
        } else if (text == QLatin1String("--dry-run") || text == QLatin1String("-n")) {
            parsed.dryRun = true;
        } else if (text == QLatin1String("--pace=table")) {
            // Of two pace options the later one counts; another value, as in "--pace=fast", ends
            // up as an unknown option.
            parsed.pace = Pace::Table;
        } else if (text == QLatin1String("--pace=adaptive")) {
            parsed.pace = Pace::Adaptive;
        } else if (parsed.option.isEmpty()) {
            // Only the first unknown word is kept for the message; reading goes on, since a later
            // help or version still wins.
            parsed.option = text;
        }
    }
    // The order sets which complaint is made: "--bogus a b" reports the option, not the two
    // folders. With no folder and no unknown option, the action stays at its default, Usage.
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

// The caller prints these words right after the quoted folder, which is why they start with a
// verb.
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
    // Not refusals: a missing or unopenable folder passes here and gets its own message and exit
    // status later. With no default label, a compiler can warn when a new state is not handled.
    case TargetFolder::State::Folder:
    case TargetFolder::State::Missing:
    case TargetFolder::State::Unopenable:
        break;
    }
    return nullptr;
}

// To be kept in step with the words parseArguments knows and with the exit statuses: 255 is a
// status of -1 cut to eight bits.
QString helpText()
{
    return QStringLiteral(
        "Usage: kestrin [--quiet] [--dry-run] [--pace=table|adaptive] [--] <directoryPath>\n"
        "Empties and removes one folder tree at a pace the disk can bear: the folder is moved to\n"
        "the root of its drive, its files are deleted in batches whose size and pause follow how\n"
        "busy the disk is, then what is left is removed. A line per file (not with --quiet), a\n"
        "progress line at most every 10 s and a closing summary go to standard error;\n"
        "kestrin.log in the working directory records the start, the total and the completion.\n"
        "\n"
        "  -h, --help     show this text and exit (on Windows also /?, /h and /help; any other\n"
        "                 /word is refused there as an unknown option: put -- before a folder /word)\n"
        "      --version  show the version and exit\n"
        "  -q, --quiet    no line per file: only progress (every 10 s at most, with the time left),\n"
        "                 warnings, failures with their reasons and the closing summary\n"
        "  -n, --dry-run  say what a run would do (where the folder would go, what it holds, how\n"
        "                 long the table pace would take), and touch nothing: no move, no\n"
        "                 deletion, no guard, no log record\n"
        "      --pace=table     pace by the disk's busy time and a fixed table (the default)\n"
        "      --pace=adaptive  delete as fast as the disk's request time (and on ext4 the\n"
        "                       journal's commit time) stays near its quiet level\n"
        "      --         the next argument is the folder, whatever it looks like\n"
        "\n"
        "Exit status: 0 when the folder is gone (or was not there) and when another kestrin is\n"
        "running; 1 when something of the folder stayed or it could not be reached (the console\n"
        "says what and why); 128 + N when stopped by signal N (130 Ctrl+C, 143 SIGTERM, 129\n"
        "SIGHUP); 255 when the run was refused before anything was touched (a bad argument, too\n"
        "few open files allowed, the single-instance guard not created or held by another user).\n");
}

QString goOnCommand(const platform::NativeString &native)
{
    QString argument;
    if (!platform::shellArgument(native, &argument))
        return QString();
    const bool slashOptions = platform::slashWordsAreOptions();
    // The unquoted form is tested, since the shell takes its quotes away before kestrin reads the
    // word. With slash options on, a folder "/old" gets "-- " before its quoted form.
    const QString folder = platform::displayForm(native);
    // "-" alone too: no harm in it, and no shell's reading of it to rely on.
    const bool likeAnOption = folder.startsWith(QLatin1Char('-')) || isOptionWord(folder, slashOptions);
    return QStringLiteral("kestrin ") + (likeAnOption ? QStringLiteral("-- ") : QString()) + argument;
}

QString goOnWords(const platform::NativeString &native)
{
    const QString command = goOnCommand(native);
    if (!command.isNull())
        return QStringLiteral("run: ") + command;
    // Only on Windows: a Linux shell can be given any name.
    return QStringLiteral("run kestrin again on that folder; its name cannot be typed safely into cmd.exe, so no "
                          "command is given: escaped, it is %1")
        .arg(platform::quotedText(platform::displayForm(native)));
}
