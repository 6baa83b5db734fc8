#include "app/arguments.h"

#include <QtTest>

Q_DECLARE_METATYPE(Arguments::Action)
Q_DECLARE_METATYPE(Pace)

// The command line: what it asks for, which folder argument it names, exactly as typed, and at
// which pace. Refused here: an option kestrin does not know, and more than one folder argument.
// What the folder argument itself names, and so whether it is refused, is tst_targetfolder's;
// the messages and exit status of a refused run are tst_endtoend's.
class tst_Arguments : public QObject
{
    Q_OBJECT

private slots:
    void actionFolderAndPace_data();
    void actionFolderAndPace();
};

// "a|b" -> {"a", "b"}; "" -> {""}.
static QStringList args(const char *joined)
{
    return QString::fromLatin1(joined).split(QLatin1Char('|'));
}

void tst_Arguments::actionFolderAndPace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Arguments::Action>("action");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<Pace>("pace");

    using Action = Arguments::Action;
    const auto row = [](const char *name, const QStringList &arguments, Action action, const QString &folder = QString(),
                        Pace pace = Pace::Table) { QTest::newRow(name) << arguments << action << folder << pace; };
    row("none", QStringList(), Action::Usage);
    row("a folder", args("photos"), Action::Run, QStringLiteral("photos"));
    row("help after a folder", args("photos|--help"), Action::Help);
    row("-rf", args("-rf|photos"), Action::UnknownOption);
    row("-v after the folder", args("photos|-v"), Action::UnknownOption);
    row("--force", args("--force|photos"), Action::UnknownOption);
    row("an unquoted path with a space", args("/x/my|photos"), Action::TooManyFolders);
    row("two folders after --", args("--|a|b"), Action::TooManyFolders);
    row("-- then a name like an option", args("--|-rf"), Action::Run, QStringLiteral("-rf"));
    row("a folder called -", args("-"), Action::Run, QStringLiteral("-"));
    row("--help", args("--help"), Action::Help);
    row("-h", args("-h"), Action::Help);
    row("--version", args("--version"), Action::Version);
    row("-- ends the options", args("--|--help"), Action::Run, QStringLiteral("--help"));
    row("-- alone names no folder", args("--"), Action::Usage);
    row("a folder called --help, reached as ./--help", args("./--help"), Action::Run, QStringLiteral("./--help"));
    row("an empty folder argument is still a folder argument", args(""), Action::Run);
    // The pace: table unless asked otherwise, the last one asked for, and nothing else after "=".
    row("--pace=adaptive", args("--pace=adaptive|photos"), Action::Run, QStringLiteral("photos"), Pace::Adaptive);
    row("--pace=table", args("--pace=table|photos"), Action::Run, QStringLiteral("photos"), Pace::Table);
    row("the last pace counts", args("--pace=adaptive|photos|--pace=table"), Action::Run, QStringLiteral("photos"), Pace::Table);
    row("--pace=adaptive after --", args("--|--pace=adaptive"), Action::Run, QStringLiteral("--pace=adaptive"));
    row("a pace that is not there", args("--pace=fast|photos"), Action::UnknownOption);
    row("--pace with its value apart", args("--pace|adaptive"), Action::UnknownOption);
}

void tst_Arguments::actionFolderAndPace()
{
    QFETCH(QStringList, arguments);
    QFETCH(Arguments::Action, action);
    QFETCH(QString, folder);
    QFETCH(Pace, pace);

    QList<platform::NativeString> given;
    for (const QString &argument : arguments)
        given.append(platform::nativeForm(argument));
    const Arguments parsed = parseArguments(given);
    QCOMPARE(parsed.action, action);
    QCOMPARE(platform::displayForm(parsed.folder), folder);
    if (action == Arguments::Action::Run)
        QCOMPARE(parsed.pace, pace);
}

QTEST_APPLESS_MAIN(tst_Arguments)
#include "tst_arguments.moc"
