#include "app/arguments.h"

using platform::NativeString;
using platform::TargetFolder;

Arguments parseArguments(const QList<NativeString> &arguments)
{
    Arguments parsed;
    if (arguments.isEmpty())
        return parsed;
    const QString first = platform::displayForm(arguments.first());
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        parsed.action = Arguments::Action::Help;
    } else if (first == QLatin1String("--version")) {
        parsed.action = Arguments::Action::Version;
    } else if (first == QLatin1String("--")) {
        if (arguments.size() > 1) {
            parsed.action = Arguments::Action::Run;
            parsed.folder = arguments.at(1);
        }
    } else {
        parsed.action = Arguments::Action::Run;
        parsed.folder = arguments.first();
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
        "Usage: kestrin [--] <directoryPath>\n"
        "Empties and removes one folder tree at a pace the disk can bear: the folder is moved to\n"
        "the root of its drive, its files are deleted in batches whose size and pause follow how\n"
        "busy the disk is, then what is left is removed. kestrin.log in the working directory\n"
        "records the start, the total and the completion.\n"
        "\n"
        "  -h, --help     show this text and exit\n"
        "      --version  show the version and exit\n"
        "      --         the next argument is the folder, whatever it looks like\n");
}
