// Programs started to live on without this one: their arguments arrive whole, a program that
// cannot run is reported, and a start never waits on a lock another thread held.
#include "Core/DetachedProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

QString writeScript(QString const& path, QByteArray const& body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

QByteArray waitForFile(QString const& path)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path) && timer.elapsed() < 20000)
        QThread::msleep(10);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DetachedProcess, ArgumentsArriveWholeInASessionOfTheirOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const out = dir.filePath("out.txt");
    QString const script = writeScript(dir.filePath("editor with space.sh"),
        "printf '%s\\n' \"$@\" > \"$0.part\"\n"
        "ps -o sid= -p $$ | tr -d ' ' >> \"$0.part\"\n"
        "mv \"$0.part\" '"
            + out.toUtf8() + "'\n");
    ASSERT_FALSE(script.isEmpty());
    QStringList const arguments { dir.filePath("a picture.tif"), "-x", "Überbelichtung $HOME;'\"" };
    ASSERT_TRUE(DetachedProcess::start(script, arguments));
    QList<QByteArray> lines = waitForFile(out).split('\n');
    ASSERT_EQ(lines.size(), 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromUtf8(lines[i]), arguments[i]);
    // Its own session: not ended with this program's terminal.
    EXPECT_NE(lines[3].toLongLong(), static_cast<long long>(getsid(0)));
}

TEST(DetachedProcess, AProgramNamedWithoutAFolderIsFoundInThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const out = dir.filePath("out.txt");
    // Written aside and renamed: the file is never seen before its line is in it.
    ASSERT_TRUE(DetachedProcess::start("sh", { "-c", "echo started > \"$0.part\" && mv \"$0.part\" \"$0\"", out }));
    EXPECT_EQ(waitForFile(out), "started\n");
}

TEST(DetachedProcess, AProgramThatCannotRunIsReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath("not-a-program"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(DetachedProcess::start(dir.filePath("no-such-editor"), { "x" }));
    EXPECT_FALSE(DetachedProcess::start(dir.filePath("not-a-program"), { "x" }));
    EXPECT_FALSE(DetachedProcess::start(dir.path(), { "x" }));
    EXPECT_FALSE(DetachedProcess::start("ombrix-no-such-program-in-path", {}));
    EXPECT_FALSE(DetachedProcess::start(QString(), {}));
}

// Allocations from ever new call paths: each new path is a new record in the sanitizers'
// allocation-stack store, whose growth takes its lock often.
using Held = std::vector<std::unique_ptr<char[]>>;
void pathB(unsigned path, int depth, Held& held);
__attribute__((noinline)) void pathA(unsigned path, int depth, Held& held)
{
    if (depth == 0)
        held[path % held.size()].reset(new char[32]);
    else if (path & 1)
        pathA(path >> 1 | (path << 31), depth - 1, held);
    else
        pathB(path >> 1 | (path << 31), depth - 1, held);
    asm volatile("" ::: "memory"); // no tail call: every level keeps its frame
}
__attribute__((noinline)) void pathB(unsigned path, int depth, Held& held)
{
    if (depth == 0)
        held[path % held.size()].reset(new char[48]);
    else if (path & 1)
        pathA(path >> 1 | (path << 31), depth - 1, held);
    else
        pathB(path >> 1 | (path << 31), depth - 1, held);
    asm volatile("" ::: "memory");
}

// Copies of this program that lost their parent: children that never reached exec.
void killStrayCopies()
{
    QString const self = QFileInfo("/proc/self/exe").symLinkTarget();
    for (QString const& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        pid_t const pid = entry.toInt(&number);
        if (!number || QFileInfo("/proc/" + entry + "/exe").symLinkTarget() != self)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().split(')').value(1).split(' ').value(2) == "1")
            kill(pid, SIGKILL);
    }
}

// Other threads allocate all the time, as the pixel workers and the window do during a save:
// every start returns and its program runs. (A child that allocates between fork and exec
// can inherit a lock another thread held in the allocator and never reach exec.)
TEST(DetachedProcess, StartsWhileOtherThreadsAllocate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int const count = 200;
    std::atomic<bool> stop { false };
    std::vector<std::thread> allocators;
    for (int t = 0; t < 4; ++t)
        allocators.emplace_back([&stop, t] {
            Held held(512);
            unsigned path = 2654435761u * static_cast<unsigned>(t + 1);
            while (!stop.load(std::memory_order_relaxed)) {
                path = path * 1103515245u + 12345u;
                pathA(path, 24, held);
            }
        });
    auto starts = std::async(std::launch::async, [&dir, count] {
        int started = 0;
        for (int i = 0; i < count; ++i)
            started += DetachedProcess::start("sh", { "-c", ": > \"$0\"", dir.filePath(QString::number(i)) }) ? 1 : 0;
        return started;
    });
    bool const returned = starts.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    stop = true;
    for (std::thread& thread : allocators)
        thread.join();
    if (!returned) {
        ADD_FAILURE() << "a start never returned";
        killStrayCopies();
        std::_Exit(1); // the blocked start cannot be joined
    }
    EXPECT_EQ(starts.get(), count);
    QElapsedTimer timer;
    timer.start();
    while (QDir(dir.path()).entryList(QDir::Files).size() < count && timer.elapsed() < 30000)
        QThread::msleep(20);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), count) << "some started programs never ran";
    killStrayCopies();
}

} // namespace
