/*
 * Tests a single-instance guard at two levels. The first group puts several guards in one process,
 * lets one own a key and listen, has the others send command lines to it, and checks what the
 * callback, the error texts and the log show. The second group starts a helper program as separate
 * processes, since a killed owner, a private temporary folder or a lowered file limit needs a
 * process of its own. An owner has to be in place before a sender starts: in-process through
 * tryToRun, across processes by waiting for the helper's OWNER line. Waits end on an event or a
 * long timeout, so a loaded machine slows the tests without failing them.
 */
#include "App/RunGuard.h"

#include "HandOverFrames.h"
#include "QtPrinters.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace {

// Generous for a loaded two-core machine under the sanitizers; the tests wait on events.
constexpr int patience = 60000;

struct Received {
    QStringList arguments;
    QString workingFolder;
};

// Collects what a listening guard delivers; wait() blocks until a line has arrived.
class Inbox {
public:
    // The closure keeps a pointer to this inbox, not a copy, so every closure made from one inbox
    // fills the same list.
    RunGuard::Callback callback()
    {
        return [this](QStringList const& arguments, QString const& workingFolder) {
            {
                QMutexLocker lock(&mutex);
                lines.append({ arguments, workingFolder });
            }
            // Released after the line is stored and the lock is dropped, so a waiter that wakes
            // finds its line in the list and does not block on the mutex.
            arrived.release();
        };
    }

    // A successful wait uses up its permits: a second wait() asks for one further line, not for
    // the first again. With count 6 it returns true once six unclaimed lines have arrived, and
    // false when patience runs out.
    bool wait(int count = 1) { return arrived.tryAcquire(count, patience); }
    // Hands out a copy taken under the lock, because the list may grow while the test looks at it.
    // The index counts from the first delivery and is not moved by wait().
    Received at(int i)
    {
        QMutexLocker lock(&mutex);
        return lines.at(i);
    }
    int size()
    {
        QMutexLocker lock(&mutex);
        return lines.size();
    }

private:
    QMutex mutex;
    QList<Received> lines;
    QSemaphore arrived;
};

// Pins the exact hash and the path built from it. The user appears in the folder name and the key
// in the file name, which is what keeps two users of one key apart.
TEST(RunGuard, NamesComeFromTheKey)
{
    EXPECT_EQ(RunGuard::generateKeyHash("Ombrix Pro 2", "_sharedMemKey"), "e6123507b6c93da9eb79780a07448dae79090e68");
    const RunGuard guard("Ombrix Pro 2", "someone");
    EXPECT_EQ(guard.socketPath(), QDir::tempPath() + "/ombrix-someone/e6123507b6c93da9eb79780a07448dae79090e68");
}

// Goes through the states of ownership in order: free, taken, asked again by its owner, refused to
// a second guard, released and taken over.
TEST(RunGuard, OneOwnerPerKeyAndUser)
{
    RunGuard first("one owner", "u1");
    RunGuard second("one owner", "u1");
    RunGuard otherUser("one owner", "u2");
    RunGuard otherKey("another key", "u1");
    EXPECT_FALSE(second.isAnotherRunning());
    ASSERT_TRUE(first.tryToRun());
    EXPECT_TRUE(first.tryToRun());
    EXPECT_FALSE(first.isAnotherRunning());
    EXPECT_TRUE(second.isAnotherRunning());
    EXPECT_FALSE(second.tryToRun());
    // Losing to a live owner is an ordinary outcome and leaves no message, which tells it apart
    // from a real failure such as the planted link in the next test.
    EXPECT_TRUE(second.errorMessage().isEmpty());
    EXPECT_TRUE(otherUser.tryToRun());
    EXPECT_TRUE(otherKey.tryToRun());
    first.release();
    // Release removes the socket file as well, and second, refused a moment ago, can now own with
    // the same object.
    EXPECT_FALSE(QFileInfo::exists(first.socketPath()));
    EXPECT_TRUE(second.tryToRun());
}

TEST(RunGuard, OnlyTheUserMayEnter)
{
    const QString folder = QDir::tempPath() + "/ombrix-open";
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath is subject to the umask, so chmod sets the wide mode explicitly; otherwise the folder
    // might start out narrow and the check below would prove nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    RunGuard guard("private", "open");
    ASSERT_TRUE(guard.tryToRun());
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(guard.socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask 077 looks at the bits of the group and of others; the owner's own bits are left
    // open.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // A link planted under the user's folder name is not followed.
    ASSERT_TRUE(QFile::link(QDir::tempPath(), QDir::tempPath() + "/ombrix-planted"));
    RunGuard planted("private", "planted");
    EXPECT_FALSE(planted.tryToRun());
    EXPECT_TRUE(planted.errorMessage().contains("does not belong to this user"));
}

// The words cover what a careless encoding would lose: a space, an empty and a null string,
// accented letters, a character outside the 16-bit range and a line break.
TEST(RunGuard, HandsOverTheLineIntact)
{
    RunGuard owner("intact", "u");
    ASSERT_TRUE(owner.tryToRun());
    Inbox inbox;
    owner.asyncListening(inbox.callback());
    const QStringList line { "/usr/bin/ombrix-pro", "-o", "out file.jpg", "", QString(), "\u00e9t\u00e9 \U0001F4F7.jpg",
        "two\nlines" };
    RunGuard sender("intact", "u");
    ASSERT_FALSE(sender.tryToRun());
    ASSERT_TRUE(sender.sendToInstance(line, "/home/u/Pictures")) << qPrintable(sender.errorMessage());
    ASSERT_TRUE(inbox.wait());
    EXPECT_EQ(inbox.at(0).arguments, line);
    // Comparing the lists treats a null and an empty QString as equal, so the null one needs its
    // own check.
    EXPECT_TRUE(inbox.at(0).arguments[4].isNull());
    EXPECT_EQ(inbox.at(0).workingFolder, "/home/u/Pictures");

    // Without a folder the sender's current one travels.
    ASSERT_TRUE(sender.sendToInstance({ "/usr/bin/ombrix-pro" }));
    ASSERT_TRUE(inbox.wait());
    EXPECT_EQ(inbox.at(1).arguments, QStringList { "/usr/bin/ombrix-pro" });
    EXPECT_EQ(inbox.at(1).workingFolder, QDir::currentPath());
}

TEST(RunGuard, LinesSentBeforeListeningWait)
{
    RunGuard owner("early", "u");
    ASSERT_TRUE(owner.tryToRun());
    RunGuard sender("early", "u");
    bool sent = false;
    // Sending blocks until the line is acknowledged, so it runs on a thread of its own while this
    // one starts to listen. Either may come first, and both orders must deliver.
    std::thread launch([&] { sent = sender.sendToInstance({ "prog", "early.jpg" }, "/x"); });
    Inbox inbox;
    owner.asyncListening(inbox.callback());
    launch.join();
    // Read after join(), which makes the plain bool written by the other thread visible here
    // without a lock.
    EXPECT_TRUE(sent) << qPrintable(sender.errorMessage());
    ASSERT_TRUE(inbox.wait());
    EXPECT_EQ(inbox.at(0).arguments, (QStringList { "prog", "early.jpg" }));
}

TEST(RunGuard, ConcurrentLaunchesAreAllDelivered)
{
    RunGuard owner("concurrent", "u");
    ASSERT_TRUE(owner.tryToRun());
    Inbox inbox;
    owner.asyncListening(inbox.callback());
    constexpr int launches = 6;
    std::vector<std::thread> threads;
    // Chars rather than bools: vector<bool> packs its elements into shared words, so threads
    // writing neighbouring elements would race.
    std::vector<char> sent(launches, 0);
    for (int i = 0; i < launches; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&sent, i] {
            RunGuard sender("concurrent", "u");
            sent[size_t(i)] = sender.sendToInstance({ "prog", QString("img%1.jpg").arg(i) }, "/x");
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(inbox.wait(launches));
    QStringList files;
    for (int i = 0; i < launches; ++i) {
        EXPECT_TRUE(sent[size_t(i)]);
        files << inbox.at(i).arguments.value(1);
    }
    // The launches arrive in no fixed order, so the names are sorted before they are compared.
    files.sort();
    EXPECT_EQ(files, (QStringList { "img0.jpg", "img1.jpg", "img2.jpg", "img3.jpg", "img4.jpg", "img5.jpg" }));
}

// The payload as the sender builds it.
int payloadSize(QStringList const& arguments, QString const& folder)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The stream version fixes the byte layout, so the size does not change with the Qt version in
    // use.
    out.setVersion(QDataStream::Qt_5_6);
    // A string takes 4 bytes for its length and 2 per UTF-16 unit, a list 4 bytes for its count.
    // For "prog" and a null string with folder "/f" that is 4 + 8 + 4 + 12 + 4 = 32 bytes.
    out << qint32(2) << folder << arguments;
    return payload.size();
}

TEST(RunGuard, PayloadLimit)
{
    RunGuard owner("limit", "u");
    ASSERT_TRUE(owner.tryToRun());
    Inbox inbox;
    owner.asyncListening(inbox.callback());
    RunGuard sender("limit", "u");

    QStringList largest { "prog", QString() };
    // Fills the space left with characters of 2 bytes each. The list with its null word takes 32
    // bytes, so the word gets (maxPayload - 32) / 2 characters; the assertion below confirms that
    // the division left no remainder.
    largest[1] = QString((RunGuard::maxPayload - payloadSize(largest, "/f")) / 2, 'x');
    ASSERT_EQ(payloadSize(largest, "/f"), RunGuard::maxPayload);
    ASSERT_TRUE(sender.sendToInstance(largest, "/f")) << qPrintable(sender.errorMessage());
    ASSERT_TRUE(inbox.wait());
    EXPECT_EQ(inbox.at(0).arguments, largest);

    QStringList tooLong = largest;
    // One more character is 2 bytes over the limit, so the largest accepted and the smallest
    // refused length of this word are both tested.
    tooLong[1] += 'x';
    EXPECT_FALSE(sender.sendToInstance(tooLong, "/f"));
    EXPECT_TRUE(sender.errorMessage().startsWith("The command line is too long"));
    // Nothing was signalled: the next line is the next delivery.
    ASSERT_TRUE(sender.sendToInstance({ "prog", "next" }, "/f"));
    ASSERT_TRUE(inbox.wait());
    EXPECT_EQ(inbox.size(), 2);
    EXPECT_EQ(inbox.at(1).arguments, (QStringList { "prog", "next" }));
}

// The lines Qt's message handler receives while it lives, from any thread.
class LogLines {
public:
    LogLines()
    {
        // Set before the handler is installed, since a message from another thread could arrive at
        // once and the handler uses the pointer without a check.
        current = this;
        // The handler must be a plain function, so the lambda captures nothing and finds its
        // object through the static pointer. This allows one LogLines at a time. Messages are
        // stored and not passed on to the previous handler.
        previous = qInstallMessageHandler([](QtMsgType, QMessageLogContext const&, QString const& text) {
            QMutexLocker lock(&current->mutex);
            current->lines << text;
        });
    }
    ~LogLines()
    {
        // The reverse of the constructor: the old handler goes back in before the pointer is
        // cleared.
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    // Returns the lines gathered since the last call and empties the list, so a test can tie lines
    // to the step that caused them.
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }

private:
    static inline LogLines* current = nullptr;
    QtMessageHandler previous = nullptr;
    QMutex mutex;
    QStringList lines;
};

// Each damaged frame is refused with a line in the log, nothing reaches the callback, and
// the owner goes on taking good lines.
TEST(RunGuard, DamagedFramesAreRefusedAndNotDelivered)
{
    RunGuard owner("damaged", "u");
    ASSERT_TRUE(owner.tryToRun());
    Inbox inbox;
    owner.asyncListening(inbox.callback());
    QByteArray const good = HandOverFrames::framed(HandOverMessage::payload({ "prog" }, "/f"));
    // The undamaged frame is answered with 1, which shows that the 0 given to the frames below
    // comes from their damage and not from the way they are sent.
    EXPECT_EQ(HandOverFrames::answerTo(owner.socketPath(), good, patience), 1);
    ASSERT_TRUE(inbox.wait());

    LogLines log;
    for (HandOverFrames::Damaged const& damaged : HandOverFrames::damagedFrames()) {
        SCOPED_TRACE(damaged.name);
        EXPECT_EQ(HandOverFrames::answerTo(owner.socketPath(), damaged.frame, patience), 0);
        // Taken right after the answer, so the owner has to log a refusal before it answers.
        // Emptying the list each time makes the expected count 1 for each frame.
        QStringList const lines = log.taken();
        ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join('\n'));
        EXPECT_TRUE(lines[0].startsWith("Hand-over refused: ")) << qPrintable(lines[0]);
    }
    EXPECT_EQ(inbox.size(), 1);

    RunGuard sender("damaged", "u");
    ASSERT_TRUE(sender.sendToInstance({ "prog", "after.jpg" }, "/f")) << qPrintable(sender.errorMessage());
    ASSERT_TRUE(inbox.wait());
    EXPECT_EQ(inbox.at(1).arguments, (QStringList { "prog", "after.jpg" }));
}

// A callback that throws refuses its line; the next one is delivered.
TEST(RunGuard, AThrowingCallbackRefusesItsLine)
{
    RunGuard owner("throwing", "u");
    ASSERT_TRUE(owner.tryToRun());
    Inbox inbox;
    bool thrown = false;
    owner.asyncListening([&](QStringList const& arguments, QString const& folder) {
        // exchange returns the old value: false on the first call, which throws, and true from
        // then on, so later lines reach the inbox.
        if (!std::exchange(thrown, true))
            throw std::bad_alloc();
        inbox.callback()(arguments, folder);
    });
    RunGuard sender("throwing", "u");
    LogLines log;
    EXPECT_FALSE(sender.sendToInstance({ "prog", "first" }, "/f"));
    EXPECT_EQ(sender.errorMessage(), "The running instance refused the command line.");
    // The message handler serves the whole process, so the owner's log line is caught here
    // although the test talks to the sender.
    EXPECT_EQ(log.taken(), QStringList { "Hand-over refused: the window could not take it" });
    ASSERT_TRUE(sender.sendToInstance({ "prog", "second" }, "/f")) << qPrintable(sender.errorMessage());
    ASSERT_TRUE(inbox.wait());
    // Index 0 holds the second line, so the refused one was never stored.
    EXPECT_EQ(inbox.at(0).arguments, (QStringList { "prog", "second" }));
}

TEST(RunGuard, NobodyReceivingIsReported)
{
    RunGuard sender("nobody", "u");
    EXPECT_FALSE(sender.sendToInstance({ "prog", "a.jpg" }, "/x"));
    EXPECT_TRUE(sender.errorMessage().startsWith("No running instance received the command line"))
        << qPrintable(sender.errorMessage());

    // An owner that never listens leaves the line unacknowledged.
    RunGuard deaf("nobody", "u");
    ASSERT_TRUE(deaf.tryToRun());
    // This wait has to run out for the test to pass, hence 300 ms instead of the default.
    EXPECT_FALSE(sender.sendToInstance({ "prog", "a.jpg" }, "/x", 300));
    EXPECT_EQ(sender.errorMessage(), "The running instance did not acknowledge the command line.");
}

TEST(RunGuard, DestroyingAListeningOwnerEndsItsThread)
{
    // Held by pointer so that the guard can be destroyed in the middle of the test; its socket
    // path is copied first because it is needed afterwards.
    auto owner = std::make_unique<RunGuard>("destroy", "u");
    ASSERT_TRUE(owner->tryToRun());
    Inbox inbox;
    owner->asyncListening(inbox.callback());
    const QString socket = owner->socketPath();
    owner.reset();
    EXPECT_FALSE(QFileInfo::exists(socket));
    RunGuard next("destroy", "u");
    EXPECT_TRUE(next.tryToRun());
    RunGuard idle("idle", "u"); // never runs or listens: nothing to wait for
}

// Open-file limits (soft, hard) a process starts with; zero keeps the test's own.
struct FileLimit {
    rlim_t soft = 0;
    rlim_t hard = 0;
};

class LimitedProcess : public QProcess {
public:
    FileLimit files;

protected:
    // Runs in the child after the fork and before the helper is loaded, so the limit applies to
    // the helper and leaves the test process alone.
    void setupChildProcess() override
    {
        if (files.hard == 0)
            return;
        rlimit const limit { files.soft, files.hard };
        // Ends the child at once, without the exit handlers and buffers copied from the test
        // process, rather than letting the helper run with the wrong limits.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(125);
    }
};

// Two processes of the helper program, each with a private TMPDIR.
class Launch {
public:
    Launch(QString const& tmp, QString const& user, QString const& mode, QStringList const& words = {},
        QString const& workingFolder = QString(), int timeout = patience, FileLimit files = {})
    {
        // Has to be set before start(), which forks the child that reads it.
        process.files = files;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The helper derives its socket folder from TMPDIR, so launches meet when they share this
        // folder and the user name.
        environment.insert("TMPDIR", tmp);
        process.setProcessEnvironment(environment);
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        process.start(OMBRIX_RUN_GUARD_HELPER, QStringList { user, QString::number(timeout), mode } + words);
    }
    ~Launch()
    {
        if (process.state() != QProcess::NotRunning) {
            // An owner runs until its standard input closes, so this asks it to end in the normal
            // way; kill() follows if it does not, and the last wait collects the process.
            process.closeWriteChannel();
            if (!process.waitForFinished(patience))
                process.kill();
            process.waitForFinished(patience);
        }
    }

    // The next line of standard output; empty when the process ended or the wait ran out.
    QByteArray nextLine()
    {
        // Output may arrive in pieces, so it waits for a whole line and not just for some bytes.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(patience))
                return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
        }
        return process.readLine().trimmed();
    }
    QStringList nextHandOver()
    {
        const QByteArray line = nextLine();
        if (!line.startsWith("LINE "))
            return {};
        QStringList words;
        // Skips the 5 characters of "LINE " and reads the array. For ["/x","/bin/h","a.jpg"] the
        // result is the folder, the program and one word, so callers use mid(1) to drop the folder
        // and mid(2) to keep the words alone.
        for (QJsonValue const& word : QJsonDocument::fromJson(line.mid(5)).array())
            words << word.toString();
        return words;
    }
    // Exit code, or -1 when it did not end in time.
    int finish()
    {
        process.closeWriteChannel();
        // A process that crashed or was killed also gives -1, since its exit code would mean
        // nothing.
        if (!process.waitForFinished(patience) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    LimitedProcess process;
};

// Each test gets a fresh temporary folder, so its helpers cannot meet an owner from another test
// or a running program.
class RunGuardProcesses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QTemporaryDir tmp;
};

TEST_F(RunGuardProcesses, SecondLaunchHandsOverItsLine)
{
    Launch first(tmp.path(), "u", "launch");
    // Waiting for this line is what makes first the owner; without it the second launch could win
    // the race.
    ASSERT_EQ(first.nextLine(), "OWNER");

    QTemporaryDir startedIn;
    const QStringList words { "-o", "r\u00e9sultat.tif", "-x2", "IMG 1.CR2", "" };
    Launch second(tmp.path(), "u", "launch", words, startedIn.path());
    EXPECT_EQ(second.finish(), 0) << second.process.readAllStandardError().constData();
    // An owner would have printed OWNER, so empty output shows that this launch did not take
    // ownership.
    EXPECT_EQ(second.process.readAllStandardOutput(), "");
    EXPECT_EQ(first.nextHandOver(), QStringList { startedIn.path() } + QStringList { OMBRIX_RUN_GUARD_HELPER } + words);

    // A launch with no words hands over the program path alone.
    Launch third(tmp.path(), "u", "launch");
    EXPECT_EQ(third.finish(), 0);
    EXPECT_EQ(first.nextHandOver().mid(1), QStringList { OMBRIX_RUN_GUARD_HELPER });
    EXPECT_EQ(first.finish(), 0);
}

TEST_F(RunGuardProcesses, AnotherUserDoesNotCollide)
{
    Launch alice(tmp.path(), "alice", "launch");
    ASSERT_EQ(alice.nextLine(), "OWNER");
    Launch bob(tmp.path(), "bob", "launch");
    EXPECT_EQ(bob.nextLine(), "OWNER");
    Launch bobAgain(tmp.path(), "bob", "launch", { "b.jpg" });
    EXPECT_EQ(bobAgain.finish(), 0);
    EXPECT_EQ(bob.nextHandOver().mid(2), QStringList { "b.jpg" });
    EXPECT_EQ(alice.finish(), 0);
    EXPECT_EQ(bob.finish(), 0);
}

TEST_F(RunGuardProcesses, KilledOwnerIsReplaced)
{
    // The guard here computes the path for the test's own temporary folder; swapping in the
    // private one gives the path the helper uses for the same key and user.
    const QString socket = QString(RunGuard("Ombrix Pro 2", "u").socketPath()).replace(QDir::tempPath(), tmp.path());
    {
        Launch crashed(tmp.path(), "u", "launch");
        ASSERT_EQ(crashed.nextLine(), "OWNER");
        // The process is killed outright, so no destructor runs and its socket file stays behind.
        // The next launch must not take that file for a live owner.
        crashed.process.kill();
        ASSERT_TRUE(crashed.process.waitForFinished(patience));
    }
    ASSERT_TRUE(QFileInfo::exists(socket)); // the dead owner's socket is still there

    Launch next(tmp.path(), "u", "launch");
    ASSERT_EQ(next.nextLine(), "OWNER");
    Launch later(tmp.path(), "u", "launch", { "a.jpg" });
    EXPECT_EQ(later.finish(), 0) << later.process.readAllStandardError().constData();
    EXPECT_EQ(next.nextHandOver().mid(2), QStringList { "a.jpg" });
    EXPECT_EQ(next.finish(), 0);
}

TEST_F(RunGuardProcesses, UnreceivedLineEndsNonZeroWithAMessage)
{
    // Mode send never tries to own. A launch would simply become the owner here and report
    // nothing.
    Launch orphan(tmp.path(), "u", "send", { "a.jpg" });
    EXPECT_EQ(orphan.finish(), 3);
    EXPECT_TRUE(orphan.process.readAllStandardError().startsWith("No running instance received the command line"));

    Launch deaf(tmp.path(), "u", "deaf");
    ASSERT_EQ(deaf.nextLine(), "OWNER");
    Launch unanswered(tmp.path(), "u", "launch", { "a.jpg" }, QString(), 500);
    EXPECT_EQ(unanswered.finish(), 3);
    EXPECT_EQ(
        unanswered.process.readAllStandardError(), "The running instance did not acknowledge the command line.\n");
    EXPECT_EQ(deaf.finish(), 0);
}

// The owner's soft and hard limits of open files, from /proc; empty when unreadable.
QStringList openFileLimits(qint64 pid)
{
    QFile limits(QString("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (QByteArray const& line : limits.readAll().split('\n')) {
        // The line reads like "Max open files 40 80 files". Split at spaces it has the name in
        // words 0 to 2, the soft limit in 3 and the hard one in 4, so mid(3, 2) gives "40" and
        // "80".
        if (line.startsWith("Max open files"))
            return QString::fromLatin1(line).split(' ', Qt::SkipEmptyParts).mid(3, 2);
    }
    return {};
}

TEST_F(RunGuardProcesses, TheOwnerRaisesItsFileLimitToTheHardOne)
{
    // Starts with soft 40 and hard 80. By the time OWNER is printed the soft limit must have risen
    // to 80, with the hard one unchanged.
    Launch owner(tmp.path(), "u", "launch", {}, QString(), patience, { 40, 80 });
    ASSERT_EQ(owner.nextLine(), "OWNER") << owner.process.readAllStandardError().constData();
    EXPECT_EQ(openFileLimits(owner.process.processId()), (QStringList { "80", "80" }));
    EXPECT_EQ(owner.finish(), 0);
}

// Connections to path that send nothing, opened as fast as the owner's backlog takes them:
// count of them, or fewer when the socket refuses them or the wait runs out.
class SilentConnections {
public:
    SilentConnections(QString const& path, int count)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        QByteArray const name = QFile::encodeName(path);
        // Copies at most one byte less than the field holds; the zeroed structure then supplies
        // the terminating null.
        std::memcpy(address.sun_path, name.constData(), std::min(sizeof address.sun_path - 1, size_t(name.size())));
        QDeadlineTimer const deadline(patience);
        while (int(held.size()) < count && !deadline.hasExpired()) {
            // Non-blocking, so that a full backlog makes connect() fail with EAGAIN instead of
            // hanging the test.
            int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                held.push_back(fd);
                continue;
            }
            // Saved first because close() may overwrite errno.
            int const error = errno;
            ::close(fd);
            if (error != EAGAIN)
                break;
            QThread::msleep(20); // the backlog is full until the owner accepts again
        }
    }
    ~SilentConnections()
    {
        for (int fd : held)
            ::close(fd);
    }
    // Not copyable, since two copies would close the same descriptors twice.
    SilentConnections(SilentConnections const&) = delete;
    SilentConnections& operator=(SilentConnections const&) = delete;

    std::vector<int> held;
};

// More silent connections than the owner may open files leave it listening on its socket:
// a later launch hands over and its line arrives.
TEST_F(RunGuardProcesses, SilentConnectionsBeyondTheFileLimitLeaveTheOwnerListening)
{
    const QString socket = QString(RunGuard("Ombrix Pro 2", "u").socketPath()).replace(QDir::tempPath(), tmp.path());
    constexpr rlim_t limit = 64;
    Launch owner(tmp.path(), "u", "launch", {}, QString(), patience, { limit, limit });
    ASSERT_EQ(owner.nextLine(), "OWNER") << owner.process.readAllStandardError().constData();

    // 64 + 40 = 104 connections against a limit of 64. connect() succeeds once a connection is
    // queued, before the owner accepts it. They stay open until the end of the test, so the later
    // launch has to get through while they are held.
    SilentConnections const flood(socket, int(limit) + 40);
    EXPECT_EQ(flood.held.size(), limit + 40);

    // Uses the guard's default timeout and not the test's long patience, so the owner has to
    // recover within that time.
    Launch later(tmp.path(), "u", "launch", { "after.jpg" }, QString(), RunGuard::defaultTimeout);
    EXPECT_EQ(later.finish(), 0) << later.process.readAllStandardError().constData() << "\nthe owner said:\n"
                                 << owner.process.readAllStandardError().constData();
    EXPECT_EQ(owner.nextHandOver().mid(2), QStringList { "after.jpg" });
    struct stat info { };
    EXPECT_EQ(::stat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Ends the owner before its error output is read, so the text is complete. The earlier reads
    // of that output sit in failure messages and do not run when the checks pass.
    EXPECT_EQ(owner.finish(), 0);
    // The owner did run out of descriptors.
    EXPECT_TRUE(owner.process.readAllStandardError().contains(
        "Hand-over: cannot accept a connection (Too many open files); trying again"));
}

// However long TMPDIR is, the socket path fits, and the first launch owns while a later one
// hands over.
TEST_F(RunGuardProcesses, ALongTemporaryFolderStillWorks)
{
    // Adds 1 + 70 + 1 + 40 = 112 characters to the folder, more than the 108 bytes Linux has for a
    // socket address, so a full path below it cannot fit.
    const QString longTmp = tmp.path() + "/" + QString(70, 'x') + "/" + QString(40, 'y');
    ASSERT_TRUE(QDir().mkpath(longTmp));
    Launch first(longTmp, "u", "launch");
    ASSERT_EQ(first.nextLine(), "OWNER") << first.process.readAllStandardError().constData();
    Launch second(longTmp, "u", "launch", { "a.jpg" });
    EXPECT_EQ(second.finish(), 0) << second.process.readAllStandardError().constData();
    EXPECT_EQ(first.nextHandOver().mid(2), QStringList { "a.jpg" });

    // A launch with another temporary folder does not meet this owner.
    Launch elsewhere(tmp.path(), "u", "launch");
    // Wherever the socket goes for a long folder, its place must still depend on that folder;
    // otherwise this launch would hand over to first instead of owning.
    EXPECT_EQ(elsewhere.nextLine(), "OWNER");
    EXPECT_EQ(elsewhere.finish(), 0);
    EXPECT_EQ(first.finish(), 0);
}

} // namespace
