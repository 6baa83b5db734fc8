#include "platform/instanceguard.h"

#include "scratchmount.h"

#include <QtTest>

#ifdef Q_OS_LINUX
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

using platform::GuardHolder;
using platform::GuardVerdict;
using platform::InstanceGuard;
Q_DECLARE_METATYPE(GuardHolder)

class tst_InstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void secondCreationSeesTheFirst();
    void verdict_data();
    void verdict();
    void texts_data();
    void texts();
#ifdef Q_OS_LINUX
    void nameLength_data();
    void nameLength();
    void noDescriptorLeft();
    void holderIsNamed();
    void holderOfAnotherProcess_data();
    void holderOfAnotherProcess();
    void runMeetsAHolder_data();
    void runMeetsAHolder();
#endif
#ifdef Q_OS_WIN
    void windowsAnswers_data();
    void windowsAnswers();
    void anotherAccountsGuard_data();
    void anotherAccountsGuard();
    void othersMayReadTheOwner();
#endif
};

void tst_InstanceGuard::secondCreationSeesTheFirst()
{
    // A name of this test's own, so that a real run elsewhere on the machine is not disturbed.
    const QString name = QStringLiteral("Global\\KestrinGuardTest_%1").arg(QCoreApplication::applicationPid());

    const InstanceGuard first = platform::createInstanceGuard(name);
    QCOMPARE(int(first.state), int(InstanceGuard::State::Created));

    const InstanceGuard second = platform::createInstanceGuard(name);
    QCOMPARE(int(second.state), int(InstanceGuard::State::AlreadyExists));
    platform::closeInstanceGuard(second);

    // Closing the second handle does not end the guard; closing the holder's does.
    const InstanceGuard third = platform::createInstanceGuard(name);
    QCOMPARE(int(third.state), int(InstanceGuard::State::AlreadyExists));
    platform::closeInstanceGuard(third);

    platform::closeInstanceGuard(first);
    const InstanceGuard again = platform::createInstanceGuard(name);
    QCOMPARE(int(again.state), int(InstanceGuard::State::Created));
    platform::closeInstanceGuard(again);

    // The holder of this process's own guard is this process's user (on Windows, where the
    // owner may be the Administrators group, one it trusts): another instance.
    QVERIFY(second.holder.identified);
    QCOMPARE(int(platform::guardVerdict(second.holder.identified, second.holder.user, platform::runningUser())),
             int(GuardVerdict::AnotherInstance));
}

// Who may silence a run: the same user, root, and on Windows SYSTEM and the Administrators group;
// nobody else, and not a holder whose user cannot be told. Windows' rows run on Linux too (and
// Linux's on Windows): the rule is one function of the accounts' forms.
void tst_InstanceGuard::verdict_data()
{
    QTest::addColumn<bool>("identified");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("verdict");

    const int another = int(GuardVerdict::AnotherInstance);
    const int refusal = int(GuardVerdict::Refusal);
    QTest::newRow("Linux: the same user") << true << "1000" << "1000" << another;
    QTest::newRow("Linux: root holds, a user runs") << true << "0" << "1000" << another;
    QTest::newRow("Linux: root holds, root runs") << true << "0" << "0" << another;
    QTest::newRow("Linux: nobody holds, root runs") << true << "65534" << "0" << refusal;
    QTest::newRow("Linux: another user holds, a user runs") << true << "1001" << "1000" << refusal;
    QTest::newRow("Linux: a user holds, nobody runs") << true << "1000" << "65534" << refusal;
    QTest::newRow("Linux: holder not identified") << false << "" << "0" << refusal;
    QTest::newRow("Linux: not identified, whatever the user says") << false << "0" << "0" << refusal;
    QTest::newRow("neither user can be told") << true << "" << "" << refusal;
    QTest::newRow("Windows: the same user") << true << "S-1-5-21-1-2-3-1001" << "S-1-5-21-1-2-3-1001" << another;
    QTest::newRow("Windows: SYSTEM holds (a service)") << true << "S-1-5-18" << "S-1-5-21-1-2-3-1001" << another;
    QTest::newRow("Windows: the Administrators own it (an elevated run)")
        << true << "S-1-5-32-544" << "S-1-5-21-1-2-3-1001" << another;
    QTest::newRow("Windows: another user holds") << true << "S-1-5-21-1-2-3-1002" << "S-1-5-21-1-2-3-1001" << refusal;
    QTest::newRow("Windows: another user holds, SYSTEM runs") << true << "S-1-5-21-1-2-3-1002" << "S-1-5-18" << refusal;
    QTest::newRow("Windows: LOCAL SERVICE holds") << true << "S-1-5-19" << "S-1-5-18" << refusal;
    QTest::newRow("Windows: the Users group owns it") << true << "S-1-5-32-545" << "S-1-5-21-1-2-3-1001" << refusal;
    QTest::newRow("Windows: no access to the mutex, its owner unread") << false << "" << "S-1-5-18" << refusal;
    QTest::newRow("a uid that is SYSTEM's last number") << true << "18" << "1000" << refusal;
}

void tst_InstanceGuard::verdict()
{
    QFETCH(bool, identified);
    QFETCH(QString, holder);
    QFETCH(QString, running);
    QFETCH(int, verdict);
    QCOMPARE(int(platform::guardVerdict(identified, holder, running)), verdict);
}

static GuardHolder holderOf(const QString &user, const QString &userName, qint64 pid, const QString &commandLine)
{
    GuardHolder holder;
    holder.identified = true;
    holder.user = user;
    holder.userName = userName;
    holder.pid = pid;
    holder.commandLine = commandLine;
    return holder;
}

// What the console and the log say of a holder: one line, the holder's own texts escaped.
void tst_InstanceGuard::texts_data()
{
    QTest::addColumn<GuardHolder>("holder");
    QTest::addColumn<QString>("held");     // holderText
    QTest::addColumn<QString>("refusal");  // guardRefusalText, after the guard's name

#ifdef Q_OS_WIN
    const QString neither = QStringLiteral("neither SYSTEM, the Administrators group nor the user running kestrin");
#else
    const QString neither = QStringLiteral("neither root nor the user running kestrin");
#endif
    const QString untouched = QStringLiteral("; nothing was touched.");
    QTest::newRow("a process, its user and command line")
        << holderOf(QStringLiteral("65534"), QStringLiteral("nobody"), 4242, QStringLiteral("sleep 1000"))
        << QStringLiteral("pid 4242, user nobody: sleep 1000")
        << QStringLiteral("held by pid 4242, user nobody, ") + neither + untouched
               + QStringLiteral(" Its command line: sleep 1000");
    QTest::newRow("no process confirmed: the user alone")
        << holderOf(QStringLiteral("65534"), QStringLiteral("nobody"), 0, QString())
        << QStringLiteral("user nobody") << QStringLiteral("held by user nobody, ") + neither + untouched;
    QTest::newRow("an account without a name")
        << holderOf(QStringLiteral("4711"), QString(), 99, QString())
        << QStringLiteral("pid 99, user 4711") << QStringLiteral("held by pid 99, user 4711, ") + neither + untouched;
    QTest::newRow("a Windows account")
        << holderOf(QStringLiteral("S-1-5-21-1-2-3-1002"), QStringLiteral("HOST\\mallory"), 0, QString())
        << QStringLiteral("user HOST\\mallory") << QStringLiteral("held by user HOST\\mallory, ") + neither + untouched;
    // A terminal takes U+009B as the start of a command ("2J" clears the screen), and U+202E
    // shows what follows backwards; a line end would start a line of the holder's choosing.
    const QString hostile = QStringLiteral("x \u009b2J \u202etxt.exe \x1b[31m\nRefused: \u2066\u200f\u0085\u007f\\x41");
    const QString shown = QStringLiteral("x \\u009b2J \\u202etxt.exe \\x1b[31m\\x0aRefused: \\u2066\\u200f\\u0085\\x7f\\x41");
    QTest::newRow("controls in the command line")
        << holderOf(QStringLiteral("65534"), QStringLiteral("nobody"), 7, hostile)
        << QStringLiteral("pid 7, user nobody: ") + shown
        << QStringLiteral("held by pid 7, user nobody, ") + neither + untouched + QStringLiteral(" Its command line: ") + shown;
    QTest::newRow("controls in the account's name")
        << holderOf(QStringLiteral("1001"), QStringLiteral("ev\u202eil\r"), 0, QString())
        << QStringLiteral("user ev\\u202eil\\x0d") << QStringLiteral("held by user ev\\u202eil\\x0d, ") + neither + untouched;
    GuardHolder unknown;
    unknown.pid = 12;  // whatever else is set, a holder not identified is said to be so
    unknown.commandLine = QStringLiteral("sleep 1000");
    QTest::newRow("not identified") << unknown << QString()
                                    << QStringLiteral("held by a process whose user cannot be identified") + untouched;
    GuardHolder unreadable;
    unreadable.unreadable = true;
    QTest::newRow("another account's, not even readable")
        << unreadable << QString()
        << QStringLiteral("held by another account, whose guard does not let this user read who it is (a service's or "
                          "an elevated run's may not)") + untouched;
}

void tst_InstanceGuard::texts()
{
    QFETCH(GuardHolder, holder);
    QFETCH(QString, held);
    QFETCH(QString, refusal);
    const QString name = QStringLiteral("Global\\MyKestrinUniqueMutexName_XMBSYGVC");
    QCOMPARE(platform::holderText(holder), held);
    QCOMPARE(platform::guardRefusalText(name, holder),
             QStringLiteral("Refused: the guard \"Global\\MyKestrinUniqueMutexName_XMBSYGVC\" is ") + refusal);
}

#ifdef Q_OS_LINUX
// A name of this test's own, so that a real run elsewhere on the machine is not disturbed.
static QString testGuardName()
{
    return QStringLiteral("Global\\KestrinGuardTest_%1_").arg(QCoreApplication::applicationPid());
}

// The name goes into a socket address after a leading NUL byte, as UTF-8: 107 bytes fit, and a
// longer name is refused with ENAMETOOLONG, whatever number of characters it has.
void tst_InstanceGuard::nameLength_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");
    QTest::addColumn<quint32>("error");

    const QString prefix = testGuardName();
    const int twoByte = (108 - prefix.size() + 1) / 2;  // 108 bytes in fewer than 107 characters
    QTest::newRow("107 bytes") << prefix + QString(107 - prefix.size(), QLatin1Char('x'))
                               << int(InstanceGuard::State::Created) << 0u;
    QTest::newRow("108 bytes") << prefix + QString(108 - prefix.size(), QLatin1Char('x'))
                               << int(InstanceGuard::State::Failed) << quint32(ENAMETOOLONG);
    QTest::newRow("fewer characters, more bytes") << prefix + QString(twoByte, QChar(0xe9))
                                                  << int(InstanceGuard::State::Failed) << quint32(ENAMETOOLONG);
}

void tst_InstanceGuard::nameLength()
{
    QFETCH(QString, name);
    QFETCH(int, state);
    QFETCH(quint32, error);

    const InstanceGuard guard = platform::createInstanceGuard(name);
    QCOMPARE(int(guard.state), state);
    QCOMPARE(guard.errorCode, error);
    if (guard.state == InstanceGuard::State::Created) {
        // A guard in full: a second creation sees it, and who holds it.
        const InstanceGuard second = platform::createInstanceGuard(name);
        QCOMPARE(int(second.state), int(InstanceGuard::State::AlreadyExists));
        QCOMPARE(second.holder.pid, qint64(QCoreApplication::applicationPid()));
        platform::closeInstanceGuard(second);
    }
    platform::closeInstanceGuard(guard);
}

// No descriptor left for the guard: Failed with the system's code, and once one is free again
// the guard is created as usual.
void tst_InstanceGuard::noDescriptorLeft()
{
    const QString name = testGuardName();
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit lowered{std::min<rlim_t>(64, limit.rlim_max), limit.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QVector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.append(fd);
    const int openError = errno;
    const InstanceGuard guard = platform::createInstanceGuard(name);
    for (int fd : qAsConst(taken))
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QCOMPARE(openError, EMFILE);
    QCOMPARE(int(guard.state), int(InstanceGuard::State::Failed));
    QCOMPARE(guard.errorCode, quint32(EMFILE));
    const InstanceGuard again = platform::createInstanceGuard(name);
    QCOMPARE(int(again.state), int(InstanceGuard::State::Created));
    platform::closeInstanceGuard(again);
}

// Whoever meets the guard is told who holds it: here this very process, its user and its
// command line.
void tst_InstanceGuard::holderIsNamed()
{
    const QString name = testGuardName();
    const InstanceGuard first = platform::createInstanceGuard(name);
    QCOMPARE(int(first.state), int(InstanceGuard::State::Created));
    QVERIFY(!first.holder.identified);
    const InstanceGuard second = platform::createInstanceGuard(name);
    platform::closeInstanceGuard(second);
    platform::closeInstanceGuard(first);

    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    QCOMPARE(int(second.state), int(InstanceGuard::State::AlreadyExists));
    QVERIFY(second.holder.identified);
    QCOMPARE(second.holder.user, QString::number(::geteuid()));
    QCOMPARE(platform::holderText(second.holder),
             QStringLiteral("pid %1, user %2: %3")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QString::fromLocal8Bit(user->pw_name), QCoreApplication::arguments().join(QLatin1Char(' '))));
}

// The helper that holds a guard as any program could: this test program started again with
// --hold-guard NAME [--uid=N] [--fork] [--full-queue] [anything else, for its command line].
// It binds NAME (as user N, when given, set before the socket is made), listens, and with
// --full-queue connects to itself until its queue takes no more; with --fork it forks, the
// parent ends at once and the child holds the name. The holding process writes "ready PID" and
// holds until its standard input closes.
static int holdGuard(int argc, char **argv)
{
    const QByteArray path = QByteArray(1, '\0') + QByteArray(argv[2]);
    long uid = -1;
    bool fork = false;
    bool fullQueue = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strncmp(argv[i], "--uid=", 6) == 0)
            uid = std::atol(argv[i] + 6);
        fork = fork || std::strcmp(argv[i], "--fork") == 0;
        fullQueue = fullQueue || std::strcmp(argv[i], "--full-queue") == 0;
    }
    if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0)) {
        std::printf("failed: cannot become uid %ld: %s\n", uid, std::strerror(errno));
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, fullQueue ? 0 : 8) != 0) {
        std::printf("failed: bind: %s\n", std::strerror(errno));
        return 1;
    }
    if (fullQueue) {
        int queued = 0;
        for (; queued < 100; ++queued) {
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(client, reinterpret_cast<const sockaddr *>(&address), length) != 0)
                break;
        }
        if (queued == 100) {
            std::printf("failed: the queue never filled\n");
            return 1;
        }
    }
    if (fork) {
        const pid_t child = ::fork();
        if (child != 0)
            ::_exit(child > 0 ? 0 : 1);
    }
    std::printf("ready %d\n", int(::getpid()));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// A helper holding a guard, started with exactly these bytes as its arguments.
class Holder
{
public:
    explicit Holder(const QList<QByteArray> &options)
    {
        QList<QByteArray> arguments{QFile::encodeName(QCoreApplication::applicationFilePath()), "--hold-guard"};
        arguments += options;
        QVector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.append(argument.data());
        argv.append(nullptr);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&started, argv.at(0), &actions, nullptr, argv.data(), environ) != 0)
            started = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        commandLine = arguments.join(' ');

        QByteArray said;
        char c;
        while (!said.endsWith('\n') && ::read(out[0], &c, 1) == 1)
            said += c;
        ::close(out[0]);
        answer = said.trimmed();
        if (answer.startsWith("ready "))
            holding = answer.mid(6).toInt();
        if (holding > 0 && holding != started)  // the parent that forked ends at once
            ::waitpid(started, nullptr, 0);
    }
    ~Holder()
    {
        ::close(input);
        if (holding > 0)
            ::kill(holding, SIGKILL);
        // This process is the subreaper of the child that the helper forked (see main).
        ::waitpid(holding > 0 ? holding : started, nullptr, 0);
    }

    pid_t started = -1;   // the process started
    pid_t holding = -1;   // the one that holds the name, once it said so
    QByteArray answer;    // what it said: "ready PID", or why it failed
    QByteArray commandLine;

private:
    int input = -1;
};

// Another process holds the name: it is named by what holds the name now, not by who made or
// bound it; however full its queue is; and with whatever it put in its command line escaped.
void tst_InstanceGuard::holderOfAnotherProcess_data()
{
    QTest::addColumn<int>("uid");  // -1: this test's own user
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<QByteArray>("shown");  // how the options show in the holder's text

    QTest::newRow("this user's process") << -1 << QList<QByteArray>{"plain"} << QByteArray("plain");
    QTest::newRow("it forked and ended, its child holds") << -1 << QList<QByteArray>{"--fork"} << QByteArray("--fork");
    QTest::newRow("its queue is full") << -1 << QList<QByteArray>{"--full-queue"} << QByteArray("--full-queue");
    QTest::newRow("controls in its command line") << -1 << QList<QByteArray>{"\xc2\x9b" "2J", "\xe2\x80\xae" "txt.exe", "a\nb"}
                                                  << QByteArray("\\u009b2J \\u202etxt.exe a\\x0ab");
    QTest::newRow("nobody's process") << 65534 << QList<QByteArray>{} << QByteArray("--uid=65534");
    QTest::newRow("nobody's, forked and ended, queue full")
        << 65534 << QList<QByteArray>{"--fork", "--full-queue"} << QByteArray("--uid=65534 --fork --full-queue");
}

void tst_InstanceGuard::holderOfAnotherProcess()
{
    QFETCH(int, uid);
    QFETCH(QList<QByteArray>, options);
    QFETCH(QByteArray, shown);
    if (uid >= 0 && ::geteuid() != 0)
        QSKIP("starting a holder as another user needs root");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    const QString name = testGuardName() + QString::fromLatin1(QTest::currentDataTag()).left(20);
    QList<QByteArray> arguments{name.toUtf8()};
    if (uid >= 0)
        arguments << "--uid=" + QByteArray::number(uid);
    const Holder holder(arguments + options);
    QVERIFY2(holder.holding > 0, holder.answer.constData());

    const InstanceGuard guard = platform::createInstanceGuard(name);
    platform::closeInstanceGuard(guard);
    QCOMPARE(int(guard.state), int(InstanceGuard::State::AlreadyExists));
    QVERIFY(guard.holder.identified);
    const uid_t expectedUid = uid >= 0 ? uid_t(uid) : ::geteuid();
    QCOMPARE(guard.holder.user, QString::number(expectedUid));
    // Named by the process that holds it now: never by the parent that bound it and ended.
    QCOMPARE(guard.holder.pid, qint64(holder.holding));
    QVERIFY(holder.started > 0);
    if (options.contains("--fork"))
        QVERIFY(guard.holder.pid != holder.started);
    const QString held = platform::holderText(guard.holder);
    const passwd *account = ::getpwuid(expectedUid);
    QVERIFY(account);
    QCOMPARE(held, QStringLiteral("pid %1, user %2: %3 --hold-guard %4 %5")
                       .arg(QString::number(holder.holding), QString::fromLocal8Bit(account->pw_name),
                            QCoreApplication::applicationFilePath(), name, QString::fromUtf8(shown)));
    QCOMPARE(int(platform::guardVerdict(guard.holder.identified, guard.holder.user, platform::runningUser())),
             int(uid >= 0 && uid_t(uid) != ::geteuid() ? GuardVerdict::Refusal : GuardVerdict::AnotherInstance));
}

// The program itself, run as root on a folder two levels down while a helper holds the guard's
// real name (in this test's own network namespace, see main): a holder of nobody's is refused
// with status 255, on the console and in the log, and the folder is left as it was; one of root's
// is another instance (status 0). Neither is named by a pid that no longer holds the guard, and
// neither's command line reaches the console or the log unescaped.
void tst_InstanceGuard::runMeetsAHolder_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QList<QByteArray>>("options");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("nobody holds the guard") << 65534 << QList<QByteArray>{} << QByteArray() << 255;
    QTest::newRow("nobody's holder forked and ended") << 65534 << QList<QByteArray>{"--fork"} << QByteArray(" --fork") << 255;
    QTest::newRow("nobody's holder: full queue, controls in its command line")
        << 65534 << QList<QByteArray>{"--full-queue", "\xc2\x9b" "2J", "\xe2\x80\xae" "gpj.exe"}
        << QByteArray(" --full-queue \\u009b2J \\u202egpj.exe") << 255;
    QTest::newRow("root's holder forked and ended") << 0 << QList<QByteArray>{"--fork", "\xc2\x9b" "2J"}
                                                    << QByteArray(" --fork \\u009b2J") << 0;
}

void tst_InstanceGuard::runMeetsAHolder()
{
    QFETCH(int, uid);
    QFETCH(QList<QByteArray>, options);
    QFETCH(QByteArray, shown);
    QFETCH(int, exitCode);
    if (::geteuid() != 0)
        QSKIP("needs root: the holder runs as nobody, and the guard's real name is taken only in a network namespace of the test's own");

    const QString guardName = QStringLiteral("Global\\MyKestrinUniqueMutexName_XMBSYGVC");
    const Holder holder(QList<QByteArray>{guardName.toUtf8(), "--uid=" + QByteArray::number(uid)} + options);
    QVERIFY2(holder.holding > 0, holder.answer.constData());

    QTemporaryDir scratch(scratchmount::tempTemplate(QStringLiteral("tst_instanceguard")));
    QVERIFY(scratch.isValid());
    const QString target = scratch.filePath(QStringLiteral("cache/kestrin-guard-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(QDir().mkpath(target));
    QFile file(target + QStringLiteral("/keep.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(scratch.path());
    run.start(QStringLiteral(KESTRIN_BINARY), {target});
    QVERIFY(run.waitForFinished(120000));
    const QByteArray console = run.readAllStandardError();
    QFile logFile(scratch.filePath(QStringLiteral("kestrin.log")));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray log = logFile.readAll();

    QCOMPARE(run.exitCode(), exitCode);
    const QByteArray commandLine = QFile::encodeName(QCoreApplication::applicationFilePath()) + " --hold-guard "
                                   + guardName.toUtf8() + " --uid=" + QByteArray::number(uid) + shown;
    const QByteArray who = "pid " + QByteArray::number(holder.holding) + ", user " + (uid ? "nobody" : "root");
    if (exitCode == 255) {
        const QByteArray refusal = "Refused: the guard \"" + guardName.toUtf8() + "\" is held by " + who
                                   + ", neither root nor the user running kestrin; nothing was touched. Its command line: "
                                   + commandLine;
        QCOMPARE(console, refusal + '\n');
        QVERIFY2(log.endsWith("]" + refusal + '\n') && log.count('\n') == 1, log.constData());
    } else {
        QCOMPARE(console, "Another instance of kestrin.exe is already running. Exiting.\nIt is held by " + who + ": "
                              + commandLine + '\n');
        QVERIFY2(log.endsWith("]Another instance of kestrin.exe is already running. Exiting.\n") && log.count('\n') == 1,
                 log.constData());
    }
    // No control of the holder's reaches the console or the log as such.
    for (const QByteArray &raw : {QByteArray("\xc2\x9b"), QByteArray("\xe2\x80\xae")})
        QVERIFY(!console.contains(raw) && !log.contains(raw));
    // Nothing was touched: the folder, its file and its place.
    QVERIFY(QFileInfo(target).isDir());
    QVERIFY(QFile(target + QStringLiteral("/keep.txt")).open(QIODevice::ReadOnly));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("keep.txt")});
}
#endif

#ifdef Q_OS_WIN
#include <windows.h>

// wine keeps no security descriptors of its own on named objects, so a mutex that another user
// made and this one may not open cannot be made here; the reading of CreateMutexW's answer is
// tried instead.
void tst_InstanceGuard::windowsAnswers_data()
{
    QTest::addColumn<bool>("haveHandle");
    QTest::addColumn<quint32>("error");
    QTest::addColumn<int>("state");

    QTest::newRow("made") << true << quint32(ERROR_SUCCESS) << int(InstanceGuard::State::Created);
    QTest::newRow("opened, it existed") << true << quint32(ERROR_ALREADY_EXISTS) << int(InstanceGuard::State::AlreadyExists);
    QTest::newRow("another user's, no access") << false << quint32(ERROR_ACCESS_DENIED) << int(InstanceGuard::State::AlreadyExists);
    QTest::newRow("a name of another kind") << false << quint32(ERROR_INVALID_HANDLE) << int(InstanceGuard::State::Failed);
    QTest::newRow("out of resources") << false << quint32(ERROR_NOT_ENOUGH_MEMORY) << int(InstanceGuard::State::Failed);
}

void tst_InstanceGuard::windowsAnswers()
{
    QFETCH(bool, haveHandle);
    QFETCH(quint32, error);
    QFETCH(int, state);
    QCOMPARE(int(platform::guardStateOf(haveHandle, error)), state);
}

// A guard that another account made, with the descriptor that account gave it: this user may not
// open it as CreateMutexW asks, so its owner is read through a handle for READ_CONTROL alone, and
// the verdict is the one for that owner. wine checks a named object's DACL as Windows does and
// lets a process name any owner, so each account's guard is made here by this test.
void tst_InstanceGuard::anotherAccountsGuard_data()
{
    QTest::addColumn<QString>("descriptor");  // in SDDL
    QTest::addColumn<bool>("identified");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<int>("verdict");

    const QString readable = QStringLiteral("(A;;0x00120000;;;WD)");  // as kestrin's own guard has it
    QTest::newRow("SYSTEM's, readable: another instance")
        << QStringLiteral("O:SYD:(A;;GA;;;SY)") + readable << true << QStringLiteral("S-1-5-18") << false
        << int(GuardVerdict::AnotherInstance);
    QTest::newRow("another user's, readable: refused")
        << QStringLiteral("O:S-1-5-21-1-2-3-1002D:(A;;GA;;;S-1-5-21-1-2-3-1002)") + readable << true
        << QStringLiteral("S-1-5-21-1-2-3-1002") << false << int(GuardVerdict::Refusal);
    // The owner may always read its object's descriptor: this test's user is an administrator.
    QTest::newRow("the Administrators', read as their member")
        << QStringLiteral("O:BAD:(A;;GA;;;SY)") << true << QStringLiteral("S-1-5-32-544") << false
        << int(GuardVerdict::AnotherInstance);
    QTest::newRow("SYSTEM's, closed to everyone else: unreadable, refused")
        << QStringLiteral("O:SYD:(A;;GA;;;SY)") << false << QString() << true << int(GuardVerdict::Refusal);
}

void tst_InstanceGuard::anotherAccountsGuard()
{
    QFETCH(QString, descriptor);
    QFETCH(bool, identified);
    QFETCH(QString, owner);
    QFETCH(bool, unreadable);
    QFETCH(int, verdict);

    const QString name = QStringLiteral("Global\\KestrinGuardTest_%1_%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QString::fromLatin1(QTest::currentDataTag()));
    PSECURITY_DESCRIPTOR made = nullptr;
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<LPCWSTR>(descriptor.utf16()),
                                                                 SDDL_REVISION_1, &made, nullptr));
    SECURITY_ATTRIBUTES attributes{DWORD(sizeof(SECURITY_ATTRIBUTES)), made, FALSE};
    const HANDLE theirs = CreateMutexW(&attributes, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    LocalFree(made);
    QVERIFY(theirs);

    const InstanceGuard guard = platform::createInstanceGuard(name);
    platform::closeInstanceGuard(guard);
    CloseHandle(theirs);
    QCOMPARE(int(guard.state), int(InstanceGuard::State::AlreadyExists));
    QCOMPARE(guard.holder.identified, identified);
    QCOMPARE(guard.holder.user, owner);
    QCOMPARE(guard.holder.unreadable, unreadable);
    QCOMPARE(int(platform::guardVerdict(guard.holder.identified, guard.holder.user, platform::runningUser())), verdict);
}

// kestrin's own guard lets every account read its owner (READ_CONTROL, and SYNCHRONIZE), and
// gives nobody else more: what another account's run needs to tell whose guard it met.
void tst_InstanceGuard::othersMayReadTheOwner()
{
    const QString name = QStringLiteral("Global\\KestrinGuardTest_%1_own").arg(QCoreApplication::applicationPid());
    const InstanceGuard guard = platform::createInstanceGuard(name);
    QCOMPARE(int(guard.state), int(InstanceGuard::State::Created));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QCOMPARE(GetSecurityInfo(reinterpret_cast<HANDLE>(guard.handle), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, &dacl, nullptr, &descriptor),
             DWORD(ERROR_SUCCESS));
    platform::closeInstanceGuard(guard);
    QVERIFY(dacl);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    QVERIFY(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ACCESS_MASK everyonesAccess = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<void **>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE
            && EqualSid(reinterpret_cast<PSID>(&ace->SidStart), everyone))
            everyonesAccess |= ace->Mask;
    }
    FreeSid(everyone);
    LocalFree(descriptor);
    QCOMPARE(everyonesAccess, ACCESS_MASK(READ_CONTROL | SYNCHRONIZE));
}
#endif

int main(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    if (argc >= 3 && std::strcmp(argv[1], "--hold-guard") == 0)
        return holdGuard(argc, argv);
    // A helper that forks and ends leaves its child to this process, to be waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // As root, the test works in a network namespace of its own: there it may take the guard's
    // real name without meeting a kestrin that runs on the machine, or turning one away.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) != 0)
        std::fprintf(stderr, "No network namespace of the test's own (%s); the guard's real name is the machine's.\n",
                     std::strerror(errno));
#endif
    QCoreApplication app(argc, argv);
    tst_InstanceGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceguard.moc"
