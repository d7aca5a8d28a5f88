// The update check against a local HTTP server: what the notice offers, what the state file
// remembers, and the limits (one check per process, address, time, reply size).
#include "App/UpdateCheck.h"

#include "App/AppTest.h"
#include "App/MainWindow.h"
#include "Dialogs/UpdateDialog.h"
#include "common/ModalAnswerer.h"
#include "common/NamedChild.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace {

// The rows below write the program's version out as 2.7.3, so they hold as long as OMBRIX_VERSION
// is that. With 2.8.0, for example, the offer of 2.8.0 would bring no notice.
QString const programVersion = OMBRIX_VERSION;

// A canned HTTP response: the status line, a Content-Length unless withLength is false
// (then the closed connection ends the body), and the body.
QByteArray httpResponse(QByteArray const& body, QByteArray const& status = "200 OK", bool withLength = true)
{
    // Connection: close keeps the client from reusing a connection, so the server's connection
    // count can stand for the number of requests.
    QByteArray response = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (withLength)
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return response + "\r\n" + body;
}

// Serves one canned response to every request on 127.0.0.1; an empty response never answers.
class VersionServer {
public:
    VersionServer()
    {
        // No port is given, so the system picks a free one and parallel runs do not collide.
        // address() reads it back.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] { accept(); });
    }

    QString address() const { return QString("http://127.0.0.1:%1/version.txt").arg(server.serverPort()); }

    // Looked up when a request has arrived, so a test can change it between two checks.
    QByteArray response;
    // The connection stays open after the response, as if more were coming.
    bool keepOpen = false;
    int connections = 0;
    // Counts connections ended from either side. With keepOpen or an empty response the server
    // does not hang up, so a count then means that the client did.
    int closed = 0;

private:
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, so all of them are
        // taken.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            // Held by the lambda below, so the buffer lives as long as its connection.
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                request->append(socket->readAll());
                // A request may arrive in pieces; the blank line marks the end of its headers.
                // With an empty response the connection is simply left open.
                if (!request->contains("\r\n\r\n") || response.isEmpty())
                    return;
                // Emptied before the answer, so a further request on a connection kept open would
                // be recognised by its own blank line.
                request->clear();
                socket->write(response);
                if (!keepOpen)
                    socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++closed; });
        }
    }

    // Declared last and so destroyed first: the sockets it owns go while the counters used by
    // their lambdas still exist.
    QTcpServer server;
};

// Records the text of every update notice when it is shown.
class NoticeRecorder : public QObject {
public:
    // A filter on the application object sees the events of all widgets, so the notice needs no
    // hook of its own.
    NoticeRecorder() { qApp->installEventFilter(this); }
    ~NoticeRecorder() override { qApp->removeEventFilter(this); }

    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The text is read at the Show event, before ModalAnswerer can close the dialog, so even a
        // notice dismissed at once is recorded.
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<UpdateDialog*>(watched))
                texts << namedChild<QTextBrowser>(dialog, "textBrowser")->toPlainText();
        // False lets the event go on to the dialog, which has to appear as usual.
        return false;
    }
};

} // namespace

// Catches the addresses the program asks the desktop to open, so no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this slot by its name, so the string "open" in SetUp must match it.
    void open(QUrl const& url) { urls << url; }
};

namespace {

// Each test gets its own server, address catcher and notice recorder, and begins with no state
// file, no download address and the normal timeout. These are members, so the server is listening
// before SetUp puts its address into the environment.
class UpdateCheckTest : public AppTest {
protected:
    void SetUp() override
    {
        qputenv("OMBRIX_UPDATE_URL", server.address().toUtf8());
        qunsetenv("OMBRIX_DOWNLOAD_URL");
        QFile::remove(UpdateCheck::stateFilePath());
        UpdateCheck::setTransferTimeout(10000);
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        QDesktopServices::setUrlHandler("https", &catcher, "open");
    }

    void TearDown() override
    {
        // The handlers point at catcher, a member of this fixture, so they are taken out before it
        // is destroyed.
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        qunsetenv("OMBRIX_UPDATE_URL");
        qunsetenv("OMBRIX_DOWNLOAD_URL");
        QFile::remove(UpdateCheck::stateFilePath());
        // The timeout belongs to the program and not to the window, so a short one set by a test
        // would carry over into the next.
        UpdateCheck::setTransferTimeout(10000);
    }

    // One check as at a start of the program; returns when its reply is gone.
    void check(MainWindow& window, bool again = true)
    {
        // Checks are limited to one per process, and all tests here share a process. With again
        // false that limit stays in force, which is what ChecksOncePerProcess needs.
        if (again)
            UpdateCheck::allowAnotherCheck();
        QMetaObject::invokeMethod(&window, "toDownloadVersionFile");
        // The replies are children of the window, so none left means that the request has ended.
        // When no request was made, this returns at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChildren<QNetworkReply*>().isEmpty(); }, 5000))
            << "the request never ended";
    }

    // Returns a null string when there is no file. It compares equal to an empty one, so callers
    // can treat "no file" and "nothing expected" alike.
    static QString stateFile()
    {
        QFile file(UpdateCheck::stateFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    static void writeStateFile(QString const& text)
    {
        QString const path = UpdateCheck::stateFilePath();
        // The data folder may not exist yet, and opening a file does not create its folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    VersionServer server;
    UrlCatcher catcher;
    NoticeRecorder notices;
};

TEST(UpdateCheckTextTest, ComparesVersionNumbersNotText)
{
    struct Row {
        char const* version;
        char const* other;
        bool newer;
    };
    // Each part is compared as a number: 2.10.0 beats 2.7.3 because 10 is more than 7, though as
    // text "1" sorts before "7". A version that cannot be read, through a suffix, a blank, an
    // empty part, a non-ASCII digit or a number too large, is not newer than anything. A readable
    // one beats an unreadable one.
    Row const rows[] = {
        { "2.10.0", "2.7.3", true },
        { "2.7.30", "2.7.3", true },
        { "2.7.3", "2.7.30", false },
        { "2.9.0", "2.10.0", false },
        { "10.0.0", "9.9.9", true },
        { "2.7.3", "2.7.3", false },
        { "2.8.0", "junk", true },
        { "junk", "2.7.3", false },
        { "99999999999999999999.0.0", "2.7.3", false },
        { "2.8.0-beta", "2.7.3", false },
        { "2.8.0 ", "2.7.3", false },
        { "3..0", "2.7.3", false },
        { "\u0663.0.0", "2.7.3", false },
        { "2.8.0", "2.8.0-beta", true },
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " vs " + row.other);
        EXPECT_EQ(UpdateCheck::isNewer(row.version, row.other), row.newer);
    }
}

TEST(UpdateCheckTextTest, ReadsTheReplyUpToItsFirstZeroByteAndFindsTheFirstVersion)
{
    // The length is given because a plain char pointer would stop at the zero byte. The 24 bytes
    // are 16 of text, the zero byte, 6 more characters and the literal's own closing zero.
    EXPECT_EQ(UpdateCheck::replyText(QByteArray("Ombrix Pro 2.8.0\0 2.9.0", 24)), "Ombrix Pro 2.8.0");
    EXPECT_EQ(UpdateCheck::replyText("Neu: \xc3\xa9t\xc3\xa9 2.8.0"), QString::fromUtf8("Neu: été 2.8.0"));
    // 12 is passed over because a version needs three numbers, and 2.8.0 wins over 2.7.3 by coming
    // first.
    EXPECT_EQ(UpdateCheck::offeredVersion("build 12, version 2.8.0 (was 2.7.3)"), "2.8.0");
    EXPECT_EQ(UpdateCheck::offeredVersion("version 2.8"), "");
}

TEST(UpdateCheckTextTest, StateFileLivesInTheDataFolderUnderOmbrix)
{
    // Needs XDG_DATA_HOME in the environment of the test run; without it the expected path would
    // begin at the root folder.
    EXPECT_EQ(UpdateCheck::stateFilePath(), qEnvironmentVariable("XDG_DATA_HOME") + "/Ombrix/version_pro.txt");
}

TEST(UpdateCheckTextTest, AddressesComeFromTheEnvironmentAndOnlyHttp)
{
    struct Row {
        char const* value;
        char const* url;
    };
    // Blanks around an address are cut off. A missing scheme, or one other than http and https,
    // gives an empty URL, which stands for "not configured". Both variables follow the same rules.
    Row const rows[] = {
        { "http://127.0.0.1:8/version.txt", "http://127.0.0.1:8/version.txt" },
        { " https://127.0.0.1:8/v.txt ", "https://127.0.0.1:8/v.txt" },
        { "", "" },
        { "ftp://127.0.0.1/version.txt", "" },
        { "file:///etc/hostname", "" },
        { "127.0.0.1/version.txt", "" },
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.value);
        qputenv("OMBRIX_UPDATE_URL", row.value);
        qputenv("OMBRIX_DOWNLOAD_URL", row.value);
        EXPECT_EQ(UpdateCheck::versionFileUrl().toString(), row.url);
        EXPECT_EQ(UpdateCheck::downloadUrl().toString(), row.url);
    }
    qunsetenv("OMBRIX_UPDATE_URL");
    qunsetenv("OMBRIX_DOWNLOAD_URL");
}

TEST(UpdateCheckTextTest, StateFileThatCannotBeWrittenIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file's place is taken by a folder.
    ASSERT_TRUE(QDir(dir.path()).mkpath("Ombrix/version_pro.txt"));
    UpdateCheck::State const state { "2.8.0", QDateTime::currentDateTime() };
    EXPECT_FALSE(UpdateCheck::writeState(dir.path() + "/Ombrix/version_pro.txt", programVersion, state));
    // An empty path is refused in the same way as an unwritable one.
    EXPECT_FALSE(UpdateCheck::writeState(QString(), programVersion, state));
}

// The state file's place holds a FIFO, a link to /dev/zero or a file far too large for three
// lines: the defaults come at once, and the FIFO stays a FIFO. (The FIFO's open waited for a
// writer for ever; /dev/zero was read as one endless line; the large file's lines were taken.)
TEST(UpdateCheckTextTest, StateFileThatIsNoSmallRegularFileIsNotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const fifo = dir.filePath("fifo.txt");
    QString const zero = dir.filePath("zero.txt");
    QString const large = dir.filePath("large.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    // Handed to readState as the current time, so the default date can be compared exactly below,
    // with no tolerance.
    QDateTime const now = QDateTime::currentDateTime();
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The three lines are valid on purpose: if the file were read, the stored version would be
        // 2.9.0 and the next check three days away. Growing it to 1 MiB is what must rule it out.
        file.write((programVersion + "\n2.9.0\n" + now.addDays(3).toString(Qt::TextDate) + "\n").toUtf8());
        ASSERT_TRUE(file.resize(qint64(1) << 20));
    }
    for (QString const& path : { fifo, zero, large }) {
        SCOPED_TRACE(path.toStdString());
        UpdateCheck::State const state = UpdateCheck::readState(path, programVersion, now);
        EXPECT_EQ(state.storedVersion, programVersion);
        // The default date lies a day back, so a check after an unusable state file is due at
        // once.
        EXPECT_EQ(state.nextCheckDate, now.addDays(-1));
    }
    UpdateCheck::State const state { "2.8.0", now };
    EXPECT_FALSE(UpdateCheck::writeState(fifo, programVersion, state));
    struct stat st;
    // lstat looks at the entry itself. Had writeState put a regular file in its place, S_ISFIFO
    // would be false.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Placeholders in a state file: {past} is two days ago, {soon} an hour ahead.
QString withDates(QString text)
{
    // Taken anew at each call, so {soon} is still ahead however long the earlier rows took.
    QDateTime const now = QDateTime::currentDateTime();
    return text.replace("{past}", now.addDays(-2).toString(Qt::TextDate))
        .replace("{soon}", now.addSecs(3600).toString(Qt::TextDate));
}

TEST_F(UpdateCheckTest, OffersNewerVersionsAndRemembersTheAnswer)
{
    struct Row {
        char const* name;
        char const* stateBefore; // nullptr: no state file
        QByteArray body;
        char const* answer; // button of the notice, "escape", or nullptr: no notice
        char const* storedAfter; // nullptr: the state file is left as it was
        int nextAfterDays; // the third line afterwards, in days from now
    };
    QByteArray const offer = "Ombrix Pro 2.8.0 is available.\nFaster merging.\n";
    // The second line holds the version last skipped, or the program's own if none was. Skip
    // stores the offered version, due now; remind later leaves that line and moves the date a day
    // ahead; Escape sets the date a day back, so the next check may ask again. State written by
    // another program version, or with an empty version or unreadable date, counts for nothing: in
    // the row with 2.7.2, neither the skipped 2.9.0 nor the pending reminder holds the notice
    // back.
    Row const rows[] = {
        { "offer, skipped", nullptr, offer, "cancelButton", "2.8.0", 0 },
        { "offer, remind later", nullptr, offer, "noButton", "2.7.3", 1 },
        { "offer, closed by Escape", nullptr, offer, "escape", "2.7.3", -1 },
        { "skipped version offered again", "2.7.3\n2.8.0\n{past}\n", offer, nullptr, nullptr, 0 },
        { "higher than the skipped one", "2.7.3\n2.8.0\n{past}\n", "2.9.0", "cancelButton", "2.9.0", 0 },
        { "reminder pending", "2.7.3\n2.7.3\n{soon}\n", offer, nullptr, nullptr, 0 },
        { "reminder passed", "2.7.3\n2.7.3\n{past}\n", offer, "noButton", "2.7.3", 1 },
        { "own version", nullptr, "Ombrix Pro 2.7.3", nullptr, nullptr, 0 },
        { "no version", nullptr, "Ombrix Pro 2.8 is coming", nullptr, nullptr, 0 },
        { "version after a zero byte", nullptr, QByteArray("Ombrix Pro\0 2.8.0", 17), nullptr, nullptr, 0 },
        { "2.10.0 over the program's version", nullptr, "2.10.0", "cancelButton", "2.10.0", 0 },
        { "2.7.30 over the program's version", nullptr, "2.7.30", "cancelButton", "2.7.30", 0 },
        { "2.10.0 after skipping 2.9.0", "2.7.3\n2.9.0\n{past}\n", "2.10.0", "cancelButton", "2.10.0", 0 },
        { "2.9.0 after skipping 2.10.0", "2.7.3\n2.10.0\n{past}\n", "2.9.0", nullptr, nullptr, 0 },
        { "file of another program version", "2.7.2\n2.9.0\n{soon}\n", offer, "noButton", "2.7.3", 1 },
        { "empty second line", "2.7.3\n\n{soon}\n", offer, "cancelButton", "2.8.0", 0 },
        { "unreadable date", "2.7.3\n2.7.3\nsoon\n", offer, "cancelButton", "2.8.0", 0 },
    };
    // One window serves all rows. What separates them is the removed state file and the permission
    // for another check.
    MainWindow window;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(UpdateCheck::stateFilePath());
        // The dates are filled in once and the result kept, so an untouched file can be compared
        // character by character.
        QString const before = row.stateBefore ? withDates(row.stateBefore) : QString();
        if (row.stateBefore)
            writeStateFile(before);
        server.response = httpResponse(row.body);
        notices.texts.clear();
        {
            ModalAnswerer answerer;
            if (row.answer && QString(row.answer) == "escape")
                answerer.expectEscape();
            else if (row.answer)
                answerer.expectClick(row.answer);
            check(window);
        }
        if (!row.answer) {
            EXPECT_TRUE(notices.texts.isEmpty());
            // Covers both cases: a file that was there is unchanged, and where there was none,
            // none was written.
            EXPECT_EQ(stateFile(), before);
            continue;
        }
        EXPECT_EQ(notices.texts, QStringList { QString::fromUtf8(row.body) });
        // Three lines, each closed by a newline, split into four parts with the last one empty.
        // The size is asserted first because the parts are then read by index.
        QStringList const lines = stateFile().split('\n');
        ASSERT_EQ(lines.size(), 4) << stateFile().toStdString();
        EXPECT_EQ(lines[0], programVersion);
        EXPECT_EQ(lines[1], row.storedAfter);
        EXPECT_EQ(lines[3], "");
        QDateTime const next = QDateTime::fromString(lines[2], Qt::TextDate);
        QDateTime const expected = QDateTime::currentDateTime().addDays(row.nextAfterDays);
        // The file keeps whole seconds, and some time passes between the answer and this line,
        // hence the tolerance of five seconds either way.
        EXPECT_LE(std::abs(next.secsTo(expected)), 5) << lines[2].toStdString();
    }
    // Each row costs exactly one request, the silent ones too: a pending reminder holds back the
    // notice, not the request.
    EXPECT_EQ(server.connections, int(sizeof(rows) / sizeof(rows[0])));
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(UpdateCheckTest, SkipHoldsUntilAHigherVersionAndRemindLaterForADay)
{
    MainWindow window;
    server.response = httpResponse("Ombrix Pro 2.8.0");
    {
        ModalAnswerer answerer;
        // One click is prepared for two checks, as the second must stay silent about the skipped
        // 2.8.0.
        answerer.expectClick("cancelButton");
        check(window);
        check(window);
    }
    server.response = httpResponse("Ombrix Pro 2.9.0");
    {
        ModalAnswerer answerer;
        // 2.9.0 is above the skipped version, so the first check asks; the second falls within the
        // day of the reminder.
        answerer.expectClick("noButton");
        check(window);
        check(window);
    }
    // A day later the reminder is due.
    QString const lines = stateFile();
    // Remind later keeps the skipped 2.8.0 in the second line and does not record 2.9.0 there.
    ASSERT_TRUE(lines.startsWith(programVersion + "\n2.8.0\n")) << lines.toStdString();
    // The passing of a day is played by moving the stored date into the past.
    writeStateFile(withDates(programVersion + "\n2.8.0\n{past}\n"));
    {
        ModalAnswerer answerer;
        answerer.expectClick("noButton");
        check(window);
    }
    EXPECT_EQ(notices.texts, QStringList({ "Ombrix Pro 2.8.0", "Ombrix Pro 2.9.0", "Ombrix Pro 2.9.0" }));
    // Two, two and one checks make five requests, of which three led to a notice.
    EXPECT_EQ(server.connections, 5);
}

TEST_F(UpdateCheckTest, DownloadOpensTheConfiguredAddressAndTheNoticeComesAgain)
{
    MainWindow window;
    server.response = httpResponse("Ombrix Pro 2.8.0");
    qputenv("OMBRIX_DOWNLOAD_URL", "http://127.0.0.1:9/ombrix-pro-2.8.0.tar.xz");
    {
        ModalAnswerer answerer;
        // Two clicks for two checks: Download neither skips the version nor sets a reminder.
        answerer.expectClick("okButton");
        answerer.expectClick("okButton");
        check(window);
        check(window);
    }
    EXPECT_EQ(catcher.urls,
        QList<QUrl>({ QUrl("http://127.0.0.1:9/ombrix-pro-2.8.0.tar.xz"),
            QUrl("http://127.0.0.1:9/ombrix-pro-2.8.0.tar.xz") }));
    // Without a download address Download opens nothing.
    qunsetenv("OMBRIX_DOWNLOAD_URL");
    {
        ModalAnswerer answerer;
        answerer.expectClick("okButton");
        check(window);
    }
    EXPECT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(notices.texts.size(), 3);
}

TEST_F(UpdateCheckTest, WithoutAnAddressNoRequestIsMade)
{
    server.response = httpResponse("Ombrix Pro 2.8.0");
    MainWindow window;
    for (char const* value : { "", "ftp://127.0.0.1/version.txt" }) {
        SCOPED_TRACE(value);
        qputenv("OMBRIX_UPDATE_URL", value);
        ModalAnswerer answerer;
        check(window);
        // check() returns at once when there is no reply to wait for, so this leaves time for a
        // late request to show itself.
        QTest::qWait(200);
    }
    EXPECT_TRUE(window.findChildren<QNetworkAccessManager*>().isEmpty());
    EXPECT_EQ(server.connections, 0);
    EXPECT_TRUE(notices.texts.isEmpty());
}

TEST_F(UpdateCheckTest, ChecksOncePerProcess)
{
    MainWindow window;
    server.response = httpResponse("Ombrix Pro 2.8.0");
    {
        ModalAnswerer answerer;
        answerer.expectClick("noButton");
        check(window);
    }
    // The reminder is forgotten, so a second check would show the notice again.
    QFile::remove(UpdateCheck::stateFilePath());
    {
        ModalAnswerer answerer;
        check(window, false);
        QTest::qWait(200);
    }
    EXPECT_EQ(server.connections, 1);
    // The manager of the first check is still there; the refused second one added none.
    EXPECT_EQ(window.findChildren<QNetworkAccessManager*>().size(), 1);
    EXPECT_EQ(notices.texts.size(), 1);
}

TEST_F(UpdateCheckTest, OversizedRepliesShowNothing)
{
    struct Row {
        char const* name;
        int size;
        bool withLength;
        bool shown;
    };
    // A size that is announced can be refused from the header. Without a Content-Length the excess
    // shows only as the data comes in, so that case has a row of its own.
    Row const rows[] = {
        { "at the limit", int(UpdateCheck::maxReplySize), true, true },
        { "one byte over, announced", int(UpdateCheck::maxReplySize) + 1, true, false },
        { "far over, announced", 1 << 20, true, false },
        { "far over, not announced", 1 << 20, false, false },
    };
    MainWindow window;
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray body = "Ombrix Pro 2.8.0\n";
        // Fills the body up to exactly row.size, counting the 17 bytes already there.
        body += QByteArray(row.size - body.size(), 'x');
        server.response = httpResponse(body, "200 OK", row.withLength);
        notices.texts.clear();
        {
            ModalAnswerer answerer;
            if (row.shown)
                answerer.expectClick("noButton");
            check(window);
        }
        EXPECT_EQ(notices.texts.size(), row.shown ? 1 : 0);
        // The answer to the first row stored a reminder. Left in place, it would silence the later
        // rows whatever their size.
        QFile::remove(UpdateCheck::stateFilePath());
    }
}

TEST_F(UpdateCheckTest, AnAnnouncedOversizedReplyIsDroppedBeforeItsBody)
{
    MainWindow window;
    server.response = httpResponse("Ombrix Pro 2.8.0\n");
    // The body is 17 bytes long but 1 MiB is announced, and keepOpen holds the connection. The
    // reply would thus never be complete, and check() can return in time only if the client gives
    // up on the header.
    server.response.replace("Content-Length: 17", "Content-Length: 1048576");
    server.keepOpen = true;
    ModalAnswerer answerer;
    check(window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed == 1; }, 5000)) << "the connection was never closed";
    EXPECT_TRUE(notices.texts.isEmpty());
}

TEST_F(UpdateCheckTest, ServerErrorsShowNothing)
{
    MainWindow window;
    // The body names a newer version, so it is the status alone that must keep the notice away.
    server.response = httpResponse("Ombrix Pro 2.8.0", "404 Not Found");
    ModalAnswerer answerer;
    check(window);
    server.response = "garbage\r\n\r\n";
    check(window);
    // Qt retries a reply it cannot parse.
    EXPECT_GE(server.connections, 2);
    EXPECT_TRUE(notices.texts.isEmpty());
    // A failed check leaves no trace on disk, so it cannot delay or hide a later offer.
    EXPECT_FALSE(QFile::exists(UpdateCheck::stateFilePath()));
}

TEST_F(UpdateCheckTest, AServerThatNeverAnswersTimesOut)
{
    MainWindow window;
    // Far below the five seconds check() waits, so the program's own timeout is what ends the
    // request.
    UpdateCheck::setTransferTimeout(300);
    server.response.clear();
    ModalAnswerer answerer;
    check(window);
    EXPECT_EQ(server.connections, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed == 1; }, 5000)) << "the connection was never closed";
    EXPECT_TRUE(notices.texts.isEmpty());
}

} // namespace

#include "UpdateCheckTest.moc"
