#pragma once

// One running instance per user. The first instance owns a per-user lock and listens on a
// local socket; a later launch finds the lock taken, sends its argument list with its
// working folder over the socket and waits until the owner acknowledges it, so a line that
// nobody received is reported, never lost in silence.
//
// Both live in a folder of the temporary folder that only the user may enter, named with
// the user's id: "ombrix-<uid>". When the temporary folder's path is too long for a socket
// address, the folder is "/tmp/ombrix-<uid>-<16 hex digits of the temporary folder's hash>". The lock is held with
// flock, which the system drops when the owner dies, so a crashed owner's socket is simply replaced by the next one.
//
// Wire format of one hand-over: a 32-bit big-endian payload length (1..65532), then the
// payload (HandOverMessage). The owner answers one byte: 1 when the line reached the
// callback, 0 when it was refused; a refused message leaves a line in the log, and the
// owner goes on listening. A connection that has not sent its whole frame within
// frameTimeout is dropped. When the owner runs out of descriptors, its socket stays open and
// later launches wait in its backlog until it can accept them again.

#include "App/HandOverMessage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

class RunGuard {
public:
    // Called on the listening thread with one received line; it must be short and must not
    // call the guard (copy the line and post it to the main thread).
    using Callback = std::function<void(QStringList const& arguments, QString const& workingFolder)>;

    static constexpr int maxPayload = HandOverMessage::maxPayload;
    // How long a later launch waits for the owner to connect and to acknowledge.
    static constexpr int defaultTimeout = 30000;
    // How long the owner waits for a connection's whole line before it drops the connection.
    static constexpr int frameTimeout = 5000;

    // user: who the instance belongs to; by default the user id of this process.
    explicit RunGuard(QString const& key, QString const& user = QString());
    ~RunGuard();
    RunGuard(RunGuard const&) = delete;
    RunGuard& operator=(RunGuard const&) = delete;

    // True when this process now owns the instance (and listens for later launches; lines
    // wait until asyncListening). False when another process owns it or owning failed
    // (errorMessage() then says why).
    bool tryToRun();
    // Whether another process owns the instance.
    bool isAnotherRunning();
    // Stops listening and gives up the ownership.
    void release();
    // Hands arguments (program path first) and workingFolder to the owner and waits up to
    // timeoutMs for its acknowledgement. False, with errorMessage(), when no owner took it.
    bool sendToInstance(
        QStringList const& arguments, QString const& workingFolder = QString(), int timeoutMs = defaultTimeout);
    // Starts delivering received lines to callback on the listening thread; only the first
    // call counts, and only an owner listens.
    void asyncListening(Callback const& callback);

    // Lower-case hexadecimal SHA-1 of the UTF-8 bytes of key followed by those of suffix.
    static QString generateKeyHash(QString const& key, QString const& suffix);
    QString const& socketPath() const { return socketPath_; }
    QString const& errorMessage() const { return errorMessage_; }

private:
    bool prepareFolder();
    bool listen();
    void stopListening();

    QString folder_;
    QString socketPath_;
    QString lockPath_;
    QString errorMessage_;
    int lockFd_ = -1;
    bool owner_ = false;
    int listenFd_ = -1;
    std::unique_ptr<QThread> listenerThread_;
};
