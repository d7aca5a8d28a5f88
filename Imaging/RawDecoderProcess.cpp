#include "Imaging/RawDecoderProcess.h"
#include "Core/SpawnAttributes.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/RawDecoderProtocol.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Where the GNU libexec folder lies from the bin folder in the installed tree.
#ifndef OMBRIX_LIBEXEC_FROM_BIN
#define OMBRIX_LIBEXEC_FROM_BIN "../libexec"
#endif

namespace {

using namespace RawDecoderProtocol;

// LibRaw tells nothing during some whole stages (the raw data's copy, demosaicing); on a
// 100 MPix file on a slow machine, under sanitizers, one such stage takes tens of seconds.
// A decoder silent for far longer than that is taken to hang.
constexpr int silenceLimitMs = 120000;

// The started decoder and the reading end of its messages; ended and reaped when left.
class Child {
public:
    ~Child()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) { }
        }
    }

    bool start(const QByteArray& program, std::vector<QByteArray> const& arguments)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        fd_ = fds[0];
        // Room for a megabyte of rows between two reads, where the system allows it.
        ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);

        const QByteArray memory = QByteArray::number(MemoryCheck::machineMemory());
        std::vector<char*> argv { const_cast<char*>(program.constData()), const_cast<char*>(memory.constData()) };
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        SpawnAttributes const attributes(false);
        pid_t pid = 0;
        const int failure = attributes.valid()
            ? ::posix_spawn(&pid, argv[0], &actions, attributes.get(), argv.data(), environ)
            : EINVAL;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (failure != 0) {
            qWarning().noquote() << "The RAW decoder cannot be started:" << QFile::decodeName(program) << "-"
                                 << std::strerror(failure);
            return false;
        }
        pid_ = pid;
        return true;
    }

    // Makes at least size bytes readable at data(); false at the end of the messages, on an
    // error or after the silence limit.
    bool fill(size_t size)
    {
        while (end_ - start_ < size) {
            if (buffer_.size() - start_ < size || buffer_.size() - end_ < readSize / 4) {
                if (end_ > start_)
                    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
                if (buffer_.size() < std::max(size, end_ + readSize))
                    buffer_.resize(std::max(size, end_ + readSize));
            }
            pollfd p { fd_, POLLIN, 0 };
            const int ready = ::poll(&p, 1, silenceLimitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                qWarning() << "The RAW decoder has been silent too long";
            if (ready <= 0)
                return false;
            const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            end_ += size_t(n);
        }
        return true;
    }

    char* data() { return buffer_.data() + start_; }
    void consume(size_t size) { start_ += size; }

private:
    static constexpr size_t readSize = size_t(1) << 20;

    pid_t pid_ = -1;
    int fd_ = -1;
    // Messages read and not yet used: [start_, end_). Every message size is even, so the data
    // stays 16-bit aligned in the allocator's block.
    std::vector<char> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
};

template <typename T> T field(const char* data, size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// The build tree's decoder, for its tests, benchmarks and fuzzers (setFallbackPath).
QString& fallbackPath()
{
    static QString path;
    return path;
}

// Where the decoder is looked for, in order, when OMBRIX_RAW_DECODER is not set.
QStringList candidates()
{
    const QString name = QStringLiteral("ombrix-raw-decoder");
    QStringList places;
    if (QCoreApplication::instance()) {
        const QString bin = QCoreApplication::applicationDirPath();
        places << bin + "/" OMBRIX_LIBEXEC_FROM_BIN "/" + name << bin + "/" + name;
    }
    if (!fallbackPath().isEmpty())
        places << fallbackPath();
    return places;
}

// What the rows of one decoding have been: the size they all share and the rows that came.
class Arrivals {
public:
    // Whether the first rows' size may be built here: a 16-bit picture in whole tiles and its document.
    bool start(int width, int height)
    {
        const double pixels = MemoryCheck::storedPixels(width, height);
        if (!MemoryCheck::fits(pixels, pixels * 6.0)) {
            qWarning() << "The RAW decoder sends a picture of" << width << "x" << height
                       << "pixels, more than the memory holds";
            return false;
        }
        width_ = width;
        height_ = height;
        came_.assign(size_t(height), false);
        return true;
    }

    // Refuses rows of another size, outside the picture or sent twice: false, with the reason logged.
    bool take(int width, int height, int row)
    {
        if (width != width_ || height != height_) {
            qWarning() << "The RAW decoder changed the picture's size from" << width_ << "x" << height_ << "to" << width
                       << "x" << height;
            return false;
        }
        if (row < 0 || row >= height || came_[size_t(row)]) {
            qWarning() << "The RAW decoder sent row" << row << "of" << height << "twice or outside the picture";
            return false;
        }
        came_[size_t(row)] = true;
        ++count_;
        return true;
    }

    bool started() const { return !came_.empty(); }

    bool complete() const
    {
        if (started() && count_ == height_)
            return true;
        qWarning() << "The RAW decoder ended after" << count_ << "of" << height_ << "rows";
        return false;
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<bool> came_;
    int count_ = 0;
};

} // namespace

void RawDecoderProcess::setFallbackPath(QString const& path)
{
    fallbackPath() = path;
}

QString RawDecoderProcess::decoderPath()
{
    const QString set = qEnvironmentVariable("OMBRIX_RAW_DECODER");
    if (!set.isEmpty())
        return set;
    for (const QString& place : candidates()) {
        const QFileInfo info(place);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

int RawDecoderProcess::run(std::vector<QByteArray> const& arguments,
    std::function<void(int, int, int, unsigned short*)> const& rows, std::function<void(float)> const& progress)
{
    const QString path = decoderPath();
    if (path.isEmpty()) {
        qWarning().noquote() << "The RAW decoder cannot be started: none of" << candidates().join(", ")
                             << "is an executable file";
        return notStarted;
    }
    Child child;
    if (!child.start(QFile::encodeName(path), arguments))
        return notStarted;

    Arrivals arrivals;
    while (child.fill(sizeof(Header))) {
        const uint32_t kind = field<uint32_t>(child.data(), 0);
        const uint32_t size = field<uint32_t>(child.data(), 4);
        if (size > maxPayload || (size & 1) || !child.fill(sizeof(Header) + size))
            break;
        const char* payload = child.data() + sizeof(Header);
        if (kind == Progress && size == sizeof(float)) {
            if (progress)
                progress(field<float>(payload, 0));
        } else if (kind == Rows && size >= rowsHeadSize) {
            const int width = field<int32_t>(payload, 0);
            const int height = field<int32_t>(payload, 4);
            const int row = field<int32_t>(payload, 8);
            if (width <= 0 || height <= 0 || size != rowsHeadSize + uint32_t(width) * 6)
                break;
            if (!arrivals.started() && !arrivals.start(width, height))
                return 2;
            if (!arrivals.take(width, height, row))
                return 1;
            rows(width, height, row, reinterpret_cast<unsigned short*>(child.data() + sizeof(Header) + rowsHeadSize));
        } else if (kind == End && size == sizeof(int32_t)) {
            const int code = field<int32_t>(payload, 0);
            if (code == 0)
                return arrivals.complete() ? 0 : 1;
            return code == 2 ? 2 : 1;
        } else {
            break;
        }
        child.consume(sizeof(Header) + size);
    }
    return 1;
}

bool RawDecoderProcess::measure(std::vector<QByteArray> const& arguments, int& width, int& height)
{
    const QString path = decoderPath();
    if (path.isEmpty())
        return false;
    std::vector<QByteArray> request { QByteArrayLiteral("--size") };
    request.insert(request.end(), arguments.begin(), arguments.end());
    Child child;
    if (!child.start(QFile::encodeName(path), request))
        return false;

    int measuredWidth = 0, measuredHeight = 0;
    while (child.fill(sizeof(Header))) {
        const uint32_t kind = field<uint32_t>(child.data(), 0);
        const uint32_t size = field<uint32_t>(child.data(), 4);
        if (size > maxPayload || (size & 1) || !child.fill(sizeof(Header) + size))
            return false;
        const char* payload = child.data() + sizeof(Header);
        if (kind == Size && size == 2 * sizeof(int32_t) && measuredWidth == 0) {
            measuredWidth = field<int32_t>(payload, 0);
            measuredHeight = field<int32_t>(payload, 4);
            if (measuredWidth <= 0 || measuredHeight <= 0)
                return false;
        } else if (kind == End && size == sizeof(int32_t)) {
            if (field<int32_t>(payload, 0) != 0 || measuredWidth == 0)
                return false;
            width = measuredWidth;
            height = measuredHeight;
            return true;
        } else if (kind != Progress) {
            return false;
        }
        child.consume(sizeof(Header) + size);
    }
    return false;
}
