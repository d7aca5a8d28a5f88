/*
 * Encodes the program and its arguments into an argv array, spawns the child with it, and leaves a
 * detached thread to wait for its exit.
 */
#include "Core/DetachedProcess.h"
#include "Core/SpawnAttributes.h"

#include <QFile>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace DetachedProcess {

bool start(QString const& program, QStringList const& arguments)
{
    if (program.isEmpty())
        return false;
    // Every byte the child needs is made here, before it exists.
    std::vector<QByteArray> words { QFile::encodeName(program) };
    for (QString const& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    // These pointers reach into the buffers of words, so words must be complete by now and outlive
    // the spawn.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    SpawnAttributes const attributes(true);
    if (!attributes.valid())
        return false;
    pid_t pid = 0;
    int const error = posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ);
    if (error != 0)
        return false;

    // Without this wait the ended child would stay a zombie; a signal that interrupts it only
    // restarts it.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }).detach();
    return true;
}

} // namespace DetachedProcess
