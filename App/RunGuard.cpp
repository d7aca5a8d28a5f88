#include "App/RunGuard.h"

#include "App/HandOverMessage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char accepted = 1;
constexpr char refused = 0;

QString tr(const char* text)
{
    return QCoreApplication::translate("RunGuard", text);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString noReceiver(QLocalSocket const& socket)
{
    const QLocalSocket::LocalSocketError error = socket.error();
    if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
        || error == QLocalSocket::PeerClosedError)
        return tr("No running instance received the command line.");
    return tr("No running instance received the command line: %1").arg(socket.errorString());
}

// Serves the listening socket on its own thread until quit(); each connection brings one line.
class ListenerThread : public QThread {
public:
    ListenerThread(int fd, RunGuard::Callback callback)
        : fd_(fd)
        , callback_(std::move(callback))
    {
    }

protected:
    void run() override
    {
        // Accepted here rather than by QLocalServer, which closes its socket and removes the
        // socket file on a failed accept (such as one out of descriptors).
        QObject connections;
        QSocketNotifier notifier(fd_, QSocketNotifier::Read);
        QTimer retry;
        retry.setSingleShot(true);
        retry.setInterval(acceptRetry);
        QObject::connect(&retry, &QTimer::timeout, &notifier, [&] {
            if (reserve())
                notifier.setEnabled(true);
            else
                retry.start();
        });
        QObject::connect(&notifier, &QSocketNotifier::activated, &connections, [&] {
            if (!acceptPending(connections)) {
                // Connections wait in the socket's backlog until descriptors are free again,
                // which the dropping of silent peers ensures.
                notifier.setEnabled(false);
                retry.start();
            }
        });
        reserve();
        exec();
        giveBackReserve();
        ::close(fd_);
    }

private:
    static constexpr int acceptRetry = 250;

    // Descriptors held back while accepting and given back when the process runs out, so
    // that connections never take its last ones: the window, a thread starting its event
    // loop and the sanitizers' checks still need some. True when all are held.
    bool reserve()
    {
        bool held = true;
        for (int& spare : reserve_) {
            if (spare < 0)
                spare = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            held = held && spare >= 0;
        }
        return held;
    }

    void giveBackReserve()
    {
        for (int& spare : reserve_) {
            if (spare >= 0)
                ::close(spare);
            spare = -1;
        }
    }

    // Accepts every connection waiting; false when accepting failed, and the socket stays
    // as it is.
    bool acceptPending(QObject& connections)
    {
        for (;;) {
            int const fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                int const error = errno;
                if (error == EINTR || error == ECONNABORTED)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    return true;
                giveBackReserve();
                if (!starved_)
                    qWarning("Hand-over: cannot accept a connection (%s); trying again", std::strerror(error));
                starved_ = true;
                return false;
            }
            starved_ = false;
            take(fd, connections);
        }
    }

    void take(int fd, QObject& connections)
    {
        QLocalSocket* socket = nullptr;
        try {
            socket = new QLocalSocket(&connections);
            if (!socket->setSocketDescriptor(fd)) {
                ::close(fd);
                delete socket;
                return;
            }
            serve(socket);
        } catch (...) {
            if (!socket)
                ::close(fd);
            else {
                socket->abort();
                socket->deleteLater();
            }
        }
    }

    void serve(QLocalSocket* socket)
    {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that has not sent its whole line in time is dropped, so that silent
        // connections cannot hold the descriptors later launches need.
        QTimer::singleShot(RunGuard::frameTimeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
        read(socket);
    }

    void read(QLocalSocket* socket)
    {
        // Nothing a peer sends may end the listener: a read that fails in any way refuses the line.
        try {
            readLine(socket);
        } catch (...) {
            try {
                refuse(socket, QStringLiteral("reading it failed: ") + described(std::current_exception()));
            } catch (...) {
                socket->abort();
            }
        }
    }

    static QString described(std::exception_ptr const& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (std::exception const& e) {
            return QString::fromLocal8Bit(e.what());
        } catch (...) {
            return QStringLiteral("an unknown exception");
        }
    }

    void readLine(QLocalSocket* socket)
    {
        if (socket->property("answered").toBool() || socket->bytesAvailable() < 4)
            return;
        char header[4];
        socket->peek(header, 4);
        int const length = HandOverMessage::payloadLength(header);
        if (length < 0) {
            refuse(socket,
                QStringLiteral("its length %1 is not 1 to %2")
                    .arg(qFromBigEndian<quint32>(header))
                    .arg(HandOverMessage::maxPayload));
            return;
        }
        if (socket->bytesAvailable() < 4 + qint64(length))
            return;
        socket->read(4);
        QByteArray const payload = socket->read(length);
        HandOverMessage message;
        QString const error = HandOverMessage::read(payload, &message);
        if (!error.isEmpty()) {
            refuse(socket, error);
            return;
        }
        try {
            callback_(message.arguments, message.workingFolder);
        } catch (...) {
            refuse(socket, QStringLiteral("the window could not take it"));
            return;
        }
        answer(socket, accepted);
    }

    static void refuse(QLocalSocket* socket, QString const& why)
    {
        qWarning("Hand-over refused: %s", qUtf8Printable(why));
        if (!socket->property("answered").toBool())
            answer(socket, refused);
    }

    static void answer(QLocalSocket* socket, char code)
    {
        socket->setProperty("answered", true);
        socket->write(&code, 1);
        socket->disconnectFromServer();
    }

    int fd_;
    RunGuard::Callback callback_;
    bool starved_ = false;
    int reserve_[16] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
};

} // namespace

RunGuard::RunGuard(QString const& key, QString const& user)
{
    QString const who = user.isEmpty() ? QString::number(::getuid()) : user;
    QString const socketName = generateKeyHash(key, "_sharedMemKey");
    folder_ = QDir::tempPath() + "/ombrix-" + who;
    if (QFile::encodeName(folder_ + "/" + socketName).size() >= int(sizeof(sockaddr_un::sun_path))) {
        // A socket path must fit in sockaddr_un: under a long temporary folder the guard lives
        // in /tmp instead, named after that folder so that launches sharing it still meet.
        folder_ = "/tmp/ombrix-" + who + "-" + generateKeyHash(QDir::tempPath(), QString()).left(16);
    }
    socketPath_ = folder_ + "/" + socketName;
    lockPath_ = folder_ + "/" + generateKeyHash(key, "_memLockKey") + ".lock";
}

RunGuard::~RunGuard()
{
    release();
}

QString RunGuard::generateKeyHash(QString const& key, QString const& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

// The folder must be ours and closed to everybody else: the socket inside it then needs
// no check of who connects.
bool RunGuard::prepareFolder()
{
    const QByteArray path = QFile::encodeName(folder_);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        errorMessage_ = tr("Cannot create the folder \"%1\": %2").arg(folder_, systemError());
        return false;
    }
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        errorMessage_ = tr("The folder \"%1\" does not belong to this user.").arg(folder_);
        return false;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        errorMessage_ = tr("Cannot restrict the folder \"%1\" to this user: %2").arg(folder_, systemError());
        return false;
    }
    return true;
}

bool RunGuard::tryToRun()
{
    if (owner_)
        return true;
    errorMessage_.clear();
    if (!prepareFolder())
        return false;
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        errorMessage_ = tr("Cannot open \"%1\": %2").arg(lockPath_, systemError());
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            errorMessage_ = tr("Cannot lock \"%1\": %2").arg(lockPath_, systemError());
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    if (!listen()) {
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    owner_ = true;
    return true;
}

// Binds the socket while the lock is held: a socket file found now is what a crashed owner
// left, since no live owner can exist.
bool RunGuard::listen()
{
    const QByteArray path = QFile::encodeName(socketPath_);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        errorMessage_ = tr("The socket path \"%1\" is too long.").arg(socketPath_);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 64) != 0) {
        errorMessage_ = tr("Cannot listen on \"%1\": %2").arg(socketPath_, systemError());
        if (fd >= 0)
            ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    listenFd_ = fd;
    return true;
}

bool RunGuard::isAnotherRunning()
{
    if (owner_ || !prepareFolder())
        return false;
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

void RunGuard::asyncListening(Callback const& callback)
{
    if (!owner_ || listenerThread_ || listenFd_ < 0)
        return;
    listenerThread_ = std::make_unique<ListenerThread>(listenFd_, callback);
    listenFd_ = -1; // the listener's server closes it
    listenerThread_->start();
}

void RunGuard::stopListening()
{
    if (!listenerThread_)
        return;
    listenerThread_->quit();
    listenerThread_->wait();
    listenerThread_.reset();
}

void RunGuard::release()
{
    stopListening();
    if (!owner_)
        return;
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // The socket goes before the lock, so a later owner never meets a live one.
    ::unlink(QFile::encodeName(socketPath_).constData());
    ::close(lockFd_);
    lockFd_ = -1;
    owner_ = false;
}

bool RunGuard::sendToInstance(QStringList const& arguments, QString const& workingFolder, int timeoutMs)
{
    errorMessage_.clear();
    QByteArray const payload
        = HandOverMessage::payload(arguments, workingFolder.isEmpty() ? QDir::currentPath() : workingFolder);
    if (payload.size() > maxPayload) {
        errorMessage_ = tr("The command line is too long to hand over to the running instance (%1 bytes, at most %2).")
                            .arg(payload.size())
                            .arg(maxPayload);
        return false;
    }
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame += payload;

    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        // An owner that is just starting holds the lock a moment before its socket exists.
        const bool starting = (socket.error() == QLocalSocket::ServerNotFoundError
                                  || socket.error() == QLocalSocket::ConnectionRefusedError)
            && isAnotherRunning();
        if (!starting || deadline.hasExpired()) {
            errorMessage_ = noReceiver(socket);
            return false;
        }
        socket.abort();
        QThread::msleep(20);
    }
    socket.write(frame);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(deadline.remainingTime()))) { }
    while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(int(deadline.remainingTime()))) { }
    char answer = refused;
    if (socket.read(&answer, 1) != 1) {
        errorMessage_ = deadline.hasExpired() ? tr("The running instance did not acknowledge the command line.")
                                              : noReceiver(socket);
        return false;
    }
    if (answer != accepted) {
        errorMessage_ = tr("The running instance refused the command line.");
        return false;
    }
    return true;
}
