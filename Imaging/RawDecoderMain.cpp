// ombrix-raw-decoder: decodes one camera RAW file with Dcraw2 in a process of its own, so that
// whatever LibRaw does to a damaged file never reaches the program. Started by RawDecoderProcess:
//
//   ombrix-raw-decoder <machine memory in bytes, 0: this machine's> [--size] <Dcraw2 options> <file>
//
// With --size it only opens the file and sends the size of the picture it would decode.
// The messages of RawDecoderProtocol go to the standard output it was started with; LibRaw's and
// Qt's prints go to its standard error. The address space is limited to the machine memory
// and an allowance for the program itself (not under AddressSanitizer, whose shadow memory
// needs far more address space than any limit would leave).
// OMBRIX_RAW_DECODER_TEST_ABORT=after-rows:N makes it kill itself once N rows have been sent.

#include "Imaging/Dcraw2.h"
#include "Imaging/MemoryCheck.h"
#include "Imaging/RawDecoderProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define OMBRIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBRIX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using namespace RawDecoderProtocol;

// Collects messages and writes them in large pieces: rows go out with the next progress
// message, when a megabyte has gathered, or at the end.
class MessageWriter {
public:
    explicit MessageWriter(int fd)
        : fd_(fd)
    {
        buffer_.reserve(flushSize + (size_t(1) << 16));
    }

    void progress(float done)
    {
        add(Progress, &done, sizeof done, nullptr, 0);
        flush();
    }

    void rows(int width, int height, int row, const unsigned short* samples)
    {
        const int32_t head[3] = { width, height, row };
        add(Rows, head, sizeof head, samples, size_t(width) * 6);
        if (buffer_.size() >= flushSize)
            flush();
    }

    void size(int width, int height)
    {
        const int32_t value[2] = { width, height };
        add(Size, value, sizeof value, nullptr, 0);
    }

    void end(int code)
    {
        const int32_t value = code;
        add(End, &value, sizeof value, nullptr, 0);
        flush();
    }

    void flush()
    {
        size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("the reader has gone");
            done += size_t(n);
        }
        buffer_.clear();
    }

private:
    static constexpr size_t flushSize = size_t(1) << 20;

    void add(Kind kind, const void* head, size_t headSize, const void* data, size_t dataSize)
    {
        const Header header { kind, uint32_t(headSize + dataSize) };
        const char* h = reinterpret_cast<const char*>(&header);
        buffer_.insert(buffer_.end(), h, h + sizeof header);
        buffer_.insert(buffer_.end(), static_cast<const char*>(head), static_cast<const char*>(head) + headSize);
        if (dataSize)
            buffer_.insert(buffer_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + dataSize);
    }

    int fd_;
    std::vector<char> buffer_;
};

void limitAddressSpace(qint64 memory)
{
#ifndef OMBRIX_ADDRESS_SANITIZER
    // The program's code, libraries, thread stacks and allocator arenas come on top.
    const qint64 allowance = qint64(1) << 30;
    if (memory <= 0)
        return;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(memory + allowance);
    setrlimit(RLIMIT_AS, &limit);
#else
    (void)memory;
#endif
}

// The rows sent before the test hook ends the process, or -1.
long abortAfterRows()
{
    const char* hook = std::getenv("OMBRIX_RAW_DECODER_TEST_ABORT");
    const char prefix[] = "after-rows:";
    if (!hook || std::strncmp(hook, prefix, sizeof prefix - 1) != 0)
        return -1;
    return std::strtol(hook + sizeof prefix - 1, nullptr, 10);
}

} // namespace

int main(int argc, char** argv)
{
    // The messages get a descriptor of their own; anything printed to fd 1 goes to stderr.
    const int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || dup2(2, 1) < 0 || argc < 3)
        return 1;

    const qint64 memory = std::strtoll(argv[1], nullptr, 10);
    MemoryCheck::setMachineMemory(memory);
    limitAddressSpace(memory > 0 ? memory : MemoryCheck::machineMemory());

    const bool sizeOnly = std::strcmp(argv[2], "--size") == 0;

    // Dcraw2's vector: a program name, the options and the file, and room for one more.
    std::vector<const char*> arguments { "" };
    for (int i = sizeOnly ? 3 : 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    MessageWriter writer(out);
    const long abortAfter = abortAfterRows();
    long sent = 0;
    int code = 1;
    try {
        if (sizeOnly)
            code = Dcraw2().measure(int(arguments.size()) - 1, arguments.data(),
                [&writer](int width, int height) { writer.size(width, height); });
        else
            code = Dcraw2().load(
                int(arguments.size()) - 1, arguments.data(),
                [&](int width, int height, int row, unsigned short* samples) {
                    if (sent == abortAfter) {
                        writer.flush();
                        raise(SIGKILL);
                    }
                    writer.rows(width, height, row, samples);
                    ++sent;
                },
                [&writer](float done) { writer.progress(done); });
    } catch (const std::bad_alloc&) {
        code = 2;
    } catch (...) {
        return 1;
    }
    try {
        writer.end(code);
    } catch (...) {
        return 1;
    }
    return 0;
}
