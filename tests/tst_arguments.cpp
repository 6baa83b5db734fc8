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
    void slashWords_data();
    void slashWords();
    void goOnCommand_data();
    void goOnCommand();
    void goOnCommandForBytes();
    void goOnWords_data();
    void goOnWords();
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
    QTest::addColumn<bool>("quiet");

    using Action = Arguments::Action;
    const auto row = [](const char *name, const QStringList &arguments, Action action, const QString &folder = QString(),
                        Pace pace = Pace::Table, bool quiet = false) {
        QTest::newRow(name) << arguments << action << folder << pace << quiet;
    };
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
    // No line per file: --quiet or -q, anywhere before "--".
    row("--quiet", args("--quiet|photos"), Action::Run, QStringLiteral("photos"), Pace::Table, true);
    row("-q after the folder", args("photos|-q|--pace=adaptive"), Action::Run, QStringLiteral("photos"), Pace::Adaptive, true);
    row("-q after --", args("--|-q"), Action::Run, QStringLiteral("-q"));
    row("-qq", args("-qq|photos"), Action::UnknownOption);
    // A Windows user's first try at help; on Linux "/?" is a folder's path like any other.
#ifdef Q_OS_WIN
    row("/?", args("/?"), Action::Help);
    row("/? after a folder", args("photos|/?"), Action::Help);
    row("/? after --", args("--|/?"), Action::Run, QStringLiteral("/?"));
#else
    row("/?", args("/?"), Action::Run, QStringLiteral("/?"));
#endif
}

void tst_Arguments::actionFolderAndPace()
{
    QFETCH(QStringList, arguments);
    QFETCH(Arguments::Action, action);
    QFETCH(QString, folder);
    QFETCH(Pace, pace);
    QFETCH(bool, quiet);

    QList<platform::NativeString> given;
    for (const QString &argument : arguments)
        given.append(platform::nativeForm(argument));
    const Arguments parsed = parseArguments(given);
    QCOMPARE(parsed.action, action);
    QCOMPARE(platform::displayForm(parsed.folder), folder);
    if (action == Arguments::Action::Run) {
        QCOMPARE(parsed.pace, pace);
        QCOMPARE(parsed.quiet, quiet);
    }
}

// A word of a '/' and a name: on Windows an option (help, or refused as unknown), so that
// "kestrin /help" never empties the folder \help of the current drive; on Linux a path like any
// other. Both readings are tried on both systems; what the system itself does is the last rows'.
void tst_Arguments::slashWords_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("slashOptions");
    QTest::addColumn<Arguments::Action>("action");
    QTest::addColumn<QString>("folder");  // Run: the folder; UnknownOption: the option named

    using Action = Arguments::Action;
    const auto row = [](const char *name, const char *arguments, bool slashOptions, Action action, const char *what = "") {
        QTest::newRow(name) << args(arguments) << slashOptions << action << QString::fromUtf8(what);
    };
    row("/?", "/?", true, Action::Help);
    row("/h", "/h", true, Action::Help);
    row("/help", "/help", true, Action::Help);
    row("/HELP in capitals", "/HELP", true, Action::Help);
    row("/h after a folder", "photos|/h", true, Action::Help);
    row("/q", "/q|photos", true, Action::UnknownOption, "/q");
    row("/quiet", "photos|/quiet", true, Action::UnknownOption, "/quiet");
    row("/s", "/s", true, Action::UnknownOption, "/s");
    row("/pace:adaptive", "/pace:adaptive|photos", true, Action::UnknownOption, "/pace:adaptive");
    row("/my photos, quoted", "/my photos", true, Action::UnknownOption, "/my photos");
    row("/h after --", "--|/h", true, Action::Run, "/h");
    row("/q after --", "--|/q", true, Action::Run, "/q");
    row("a slash alone", "/", true, Action::Run, "/");
    row("a path of two names", "/data/x", true, Action::Run, "/data/x");
    row("a share", "//srv/share", true, Action::Run, "//srv/share");
    row("a slash, then a backslash", "/x\\y", true, Action::Run, "/x\\y");
    row("a backslash name", "\\h", true, Action::Run, "\\h");
    row("a drive's folder", "E:/h", true, Action::Run, "E:/h");
    row("/h as a path", "/h", false, Action::Run, "/h");
    row("/q as a path", "/q", false, Action::Run, "/q");
    row("/? as a path", "/?", false, Action::Run, "/?");
#ifdef Q_OS_WIN
    row("this system: /help", "/help", platform::slashWordsAreOptions(), Action::Help);
#else
    row("this system: /help", "/help", platform::slashWordsAreOptions(), Action::Run, "/help");
#endif
}

void tst_Arguments::slashWords()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, slashOptions);
    QFETCH(Arguments::Action, action);
    QFETCH(QString, folder);

    QList<platform::NativeString> given;
    for (const QString &argument : arguments)
        given.append(platform::nativeForm(argument));
    const Arguments parsed = parseArguments(given, slashOptions);
    QCOMPARE(parsed.action, action);
    if (action == Arguments::Action::Run)
        QCOMPARE(platform::displayForm(parsed.folder), folder);
    if (action == Arguments::Action::UnknownOption)
        QCOMPARE(parsed.option, folder);
}

// The command a stopped run gives for going on: pasted into the system's shell, it must name the
// very folder, never show a raw control character, and never be read as an option.
void tst_Arguments::goOnCommand_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("command");

#ifdef Q_OS_WIN
    QTest::newRow("plain") << QStringLiteral("E:\\photos") << QStringLiteral("kestrin E:\\photos");
    QTest::newRow("a blank") << QStringLiteral("E:\\my photos") << QStringLiteral("kestrin \"E:\\my photos\"");
    QTest::newRow("cmd's own characters") << QStringLiteral("E:\\a&b") << QStringLiteral("kestrin \"E:\\a&b\"");
    QTest::newRow("brackets, a comma, an equals sign") << QStringLiteral("E:\\a(1),b=c;d")
                                                       << QStringLiteral("kestrin \"E:\\a(1),b=c;d\"");
    // The program's own parsing reads \" as a quote: a backslash before the closing one doubles.
    QTest::newRow("a blank and a trailing separator") << QStringLiteral("E:\\my photos\\")
                                                      << QStringLiteral("kestrin \"E:\\my photos\\\\\"");
    // Given as /h after "--": typed again, it must come after "--" again.
    QTest::newRow("like a slash option") << QStringLiteral("/h") << QStringLiteral("kestrin -- /h");
    // No quoting takes these past cmd.exe: %OS% in quotes is still Windows_NT.
    QTest::newRow("a variable") << QStringLiteral("E:\\%OS%") << QString();
    QTest::newRow("a percent sign alone") << QStringLiteral("E:\\100% done") << QString();
    QTest::newRow("delayed expansion") << QStringLiteral("E:\\!OS!") << QString();
    QTest::newRow("cmd's escape") << QStringLiteral("E:\\a^&b") << QString();
    QTest::newRow("a quote") << QStringLiteral("E:\\a\"b") << QString();
    QTest::newRow("a control character") << QStringLiteral("E:\\a\tb") << QString();
    QTest::newRow("a right-to-left override") << QStringLiteral("E:\\a\u202egpj.exe") << QString();
    // The log and a redirected console write it as an escape, which names another path.
    QTest::newRow("a lone surrogate") << QStringLiteral("E:\\a") + QChar(0xd800) << QString();
#else
    QTest::newRow("plain") << QStringLiteral("/data/photos") << QStringLiteral("kestrin /data/photos");
    QTest::newRow("letters of other scripts") << QStringLiteral("/data/照片") << QStringLiteral("kestrin /data/照片");
    QTest::newRow("a blank") << QStringLiteral("/data/my photos") << QStringLiteral("kestrin '/data/my photos'");
    QTest::newRow("a quote and a dollar") << QStringLiteral("/data/it's $HOME")
                                          << QStringLiteral("kestrin '/data/it'\\''s $HOME'");
    QTest::newRow("a line end") << QStringLiteral("/data/a\nb") << QStringLiteral("kestrin $'/data/a\\x0ab'");
    QTest::newRow("a C1 control") << QStringLiteral("/data/a") + QChar(0x9b) + QStringLiteral("2J")
                                  << QStringLiteral("kestrin $'/data/a\\xc2\\x9b2J'");
    QTest::newRow("a right-to-left override") << QStringLiteral("/data/a") + QChar(0x202e) + QStringLiteral("gpj.exe")
                                              << QStringLiteral("kestrin $'/data/a\\xe2\\x80\\xaegpj.exe'");
    QTest::newRow("a quote beside a control") << QStringLiteral("/data/'\t") << QStringLiteral("kestrin $'/data/\\x27\\x09'");
    QTest::newRow("beyond the first plane") << QStringLiteral("/data/\U0001F600 x") << QStringLiteral("kestrin '/data/\U0001F600 x'");
#endif
    QTest::newRow("like an option") << QStringLiteral("-rf") << QStringLiteral("kestrin -- -rf");
}

// A name that is not valid text goes to the shell as its bytes.
void tst_Arguments::goOnCommandForBytes()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names are always text");
#else
    QCOMPARE(::goOnCommand(QByteArray("/data/lat1\xe9")), QStringLiteral("kestrin $'/data/lat1\\xe9'"));
    QCOMPARE(::goOnCommand(QByteArray("/data/it's\xff")), QStringLiteral("kestrin $'/data/it\\x27s\\xff'"));
#endif
}

void tst_Arguments::goOnCommand()
{
    QFETCH(QString, folder);
    QFETCH(QString, command);
    const QString given = ::goOnCommand(platform::nativeForm(folder));
    QCOMPARE(given, command);
    QCOMPARE(given.isNull(), command.isNull());
}

// The words after "to go on, ": the command, or, where none can be typed, the folder escaped and
// quoted so that it is read as nothing but a name.
void tst_Arguments::goOnWords_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("words");

#ifdef Q_OS_WIN
    QTest::newRow("a command") << QStringLiteral("E:\\my photos") << QStringLiteral("run: kestrin \"E:\\my photos\"");
    const QString none = QStringLiteral("run kestrin again on that folder; its name cannot be typed safely into cmd.exe, "
                                        "so no command is given: escaped, it is ");
    QTest::newRow("a variable") << QStringLiteral("E:\\%OS%") << none + QStringLiteral("\"E:\\\\%OS%\"");
    QTest::newRow("a line end") << QStringLiteral("E:\\a\nb") << none + QStringLiteral("\"E:\\\\a\\x0ab\"");
#else
    QTest::newRow("a command") << QStringLiteral("/data/my photos") << QStringLiteral("run: kestrin '/data/my photos'");
    QTest::newRow("a line end") << QStringLiteral("/data/a\nb") << QStringLiteral("run: kestrin $'/data/a\\x0ab'");
#endif
}

void tst_Arguments::goOnWords()
{
    QFETCH(QString, folder);
    QFETCH(QString, words);
    QCOMPARE(::goOnWords(platform::nativeForm(folder)), words);
}

QTEST_APPLESS_MAIN(tst_Arguments)
#include "tst_arguments.moc"
