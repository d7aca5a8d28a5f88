/*
 * Decodes camera RAW files with LibRaw and hands their pixels to a callback as rows of 16-bit RGB;
 * a second entry point reports only the output sizes. Both read dcraw-style options first and
 * treat the remaining arguments as file names, using one LibRaw object that is recycled between
 * files. A file that fails is logged and skipped, and the highest failure code is returned at the
 * end. For each file the load opens, checks the memory, unpacks, processes, makes a memory image
 * and delivers its rows, in that order.
 */
#include "Imaging/Dcraw2.h"
#include "Imaging/MemoryCheck.h"

#include <QDebug>

#include <libraw/libraw.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The time zone is left alone: nothing here reads LibRaw's timestamps, and changing
// the environment would affect the whole program.

enum class Source { Name, Memory, Map };

// Results of several files are merged with std::max, so running out of memory outranks the other
// failures, and 0 is left only when none failed.
constexpr int failed = 1;
constexpr int outOfMemory = 2;

int failureOf(int librawCode)
{
    // LibRaw returns its own errors as negative numbers and system errors as errno values, so a
    // lack of memory can arrive in either form.
    return librawCode == LIBRAW_UNSUFFICIENT_MEMORY || librawCode == ENOMEM ? outOfMemory : failed;
}

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// The whole file, read into memory or mapped, for open_buffer.
class FileBuffer {
public:
    ~FileBuffer()
    {
        // open fills at most one of the two; free accepts the null pointer that memory_ holds
        // otherwise.
        if (map_ != MAP_FAILED)
            munmap(map_, mapSize_);
        std::free(memory_);
    }

    // Sets result only on failure. The descriptor is closed on each path that opened it, since
    // neither the copy nor the mapping needs it afterwards.
    bool open(const char* file, Source source, int& result)
    {
        const int fd = ::open(file, O_RDONLY);
        if (fd < 0) {
            qDebug() << "Cannot open" << file << std::strerror(errno);
            result = failed;
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            qDebug() << "Cannot stat" << file << std::strerror(errno);
            ::close(fd);
            result = failed;
            return false;
        }
        size_ = size_t(st.st_size);
        if (source == Source::Map) {
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            // Rounded up to whole pages, so 5000 bytes become 8192 with 4096-byte pages, while
            // size_ keeps the true length. An empty file gives 0, which mmap refuses, so it goes
            // straight to the failure branch.
            mapSize_ = (size_ + page - 1) / page * page;
            map_ = mapSize_ ? mmap(nullptr, mapSize_, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
            ::close(fd);
            if (map_ == MAP_FAILED) {
                qDebug() << "Cannot mmap" << file << std::strerror(errno);
                result = failed;
                return false;
            }
            data_ = map_;
            return true;
        }
        // At least one byte is requested, so a null pointer means a failed allocation even for an
        // empty file.
        memory_ = std::malloc(size_ ? size_ : 1);
        if (!memory_) {
            qDebug() << "Cannot allocate" << (unsigned long long)(size_ / 1024) << "kbytes for memory buffer\n";
            ::close(fd);
            result = outOfMemory;
            return false;
        }
        size_t done = 0;
        // read may return fewer bytes than asked. End of file and an error both stop the loop, and
        // the count below tells whether the file came in whole.
        while (done < size_) {
            const ssize_t n = ::read(fd, static_cast<char*>(memory_) + done, size_ - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        if (done != size_) {
            qDebug() << "Cannot read" << (unsigned long long)done << "bytes instead of" << (unsigned long long)size_
                     << "to memory buffer\n";
            result = failed;
            return false;
        }
        data_ = memory_;
        return true;
    }

    void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* memory_ = nullptr;
    void* map_ = MAP_FAILED;
    size_t mapSize_ = 0;
    // Points at memory_ or map_ and owns nothing; null until open succeeds.
    void* data_ = nullptr;
    size_t size_ = 0;
};

// How far one file's decoding is when LibRaw begins and ends each stage it reports, as
// timed on an 8 MPix file. The stages in between report nothing: the raw data's copy and
// its black level take the gap before the colour scaling. After the last stage come the
// 16-bit memory image and the delivery of its rows.
struct StageSpan {
    LibRaw_progress stage;
    float begins;
    float ends;
};

// Must stay in the order of LibRaw's stage values, since stageDone stops at the first later stage.
constexpr StageSpan stageSpans[] = {
    { LIBRAW_PROGRESS_OPEN, 0.0f, 0.01f },
    { LIBRAW_PROGRESS_IDENTIFY, 0.01f, 0.01f },
    { LIBRAW_PROGRESS_LOAD_RAW, 0.01f, 0.15f },
    { LIBRAW_PROGRESS_SCALE_COLORS, 0.30f, 0.34f },
    { LIBRAW_PROGRESS_PRE_INTERPOLATE, 0.34f, 0.35f },
    { LIBRAW_PROGRESS_INTERPOLATE, 0.35f, 0.42f },
    { LIBRAW_PROGRESS_HIGHLIGHTS, 0.42f, 0.45f },
    { LIBRAW_PROGRESS_CONVERT_RGB, 0.45f, 0.49f },
};
// The shares reached when dcraw_process has returned and when the memory image exists; deliver
// spreads the rest, 0.95 to 1, over the rows.
constexpr float processed = 0.49f;
constexpr float converted = 0.95f;

// The share of the file done at iteration of expected in stage. A stage without a span
// counts as the end of the last span before it: LibRaw's stages follow their order.
float stageDone(LibRaw_progress stage, int iteration, int expected)
{
    float done = 0.0f;
    for (const StageSpan& span : stageSpans) {
        if (span.stage == stage) {
            // Without a usable total the stage counts as just begun. Half of the raw loading gives
            // 0.01 + 0.14 x 0.5 = 0.08.
            const float part = expected > 0 ? std::clamp(float(iteration) / float(expected), 0.0f, 1.0f) : 0.0f;
            return span.begins + (span.ends - span.begins) * part;
        }
        if (int(span.stage) > int(stage))
            break;
        // Remembers the last span passed, so a median filter report, which has no span of its own,
        // yields the 0.42 at which interpolation ends.
        done = span.ends;
    }
    return done;
}

// The load's progress over its files, told only when it grew.
class LoadProgress {
public:
    // files can be 0 or less when no names follow the options; using at least 1 keeps tell from
    // dividing by zero.
    LoadProgress(const std::function<void(float)>& report, int files)
        : report_(report)
        , files_(std::max(files, 1))
    {
    }

    void startFile(int file) { file_ = file; }

    // done: the share of the current file.
    void tell(float done)
    {
        // With two files, the second one half done gives (1 + 0.5) / 2 = 0.75.
        const float total = std::min((float(file_) + std::min(done, 1.0f)) / float(files_), 1.0f);
        if (report_ && total > told_) {
            told_ = total;
            report_(total);
        }
    }

    // LibRaw's progress handler; nothing thrown goes back into LibRaw.
    static int onStage(void* data, LibRaw_progress stage, int iteration, int expected)
    {
        // data is the LoadProgress that load registered. Returning 0 tells LibRaw to go on;
        // another value would cancel the decoding.
        try {
            static_cast<LoadProgress*>(data)->tell(stageDone(stage, iteration, expected));
        } catch (...) {
        }
        return 0;
    }

private:
    // Held by reference, so the caller's function has to live as long as this object.
    const std::function<void(float)>& report_;
    int files_;
    int file_ = 0;
    float told_ = 0.0f;
};

// Hands the memory image to rows. Only three or one 16-bit colours in a buffer
// large enough are read; a single colour is widened to grey R = G = B.
int deliver(const libraw_processed_image_t& image, const std::function<void(int, int, int, unsigned short*)>& rows,
    LoadProgress& progress)
{
    const int w = image.width, h = image.height, colors = image.colors;
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 16 || (colors != 3 && colors != 1) || w <= 0 || h <= 0) {
        qDebug() << "Cannot create RAW image."
                 << "layout" << int(image.type) << colors << int(image.bits);
        return failed;
    }
    // Computed in 64 bits, as 65535 x 65535 pixels of six bytes do not fit in 32.
    const unsigned long long needed = (unsigned long long)w * (unsigned long long)h * (unsigned long long)colors * 2;
    if (needed > image.data_size) {
        qDebug() << "Cannot create RAW image."
                 << "size" << image.data_size << "of" << needed;
        return failed;
    }
    // Tells progress at rows 63, 127 and so on rather than at each row. With 128 rows, row 63
    // gives 0.95 + 0.05 x 0.5 = 0.975.
    auto delivered = [&progress, h](int row) {
        if ((row & 63) == 63)
            progress.tell(converted + (1.0f - converted) * float(row + 1) / float(h));
    };
    // Colour rows are passed in place from LibRaw's image and grey rows through one buffer that
    // the next row overwrites, so rows must not keep the pointer after it returns.
    unsigned short* samples = reinterpret_cast<unsigned short*>(const_cast<unsigned char*>(image.data));
    if (colors == 3) {
        for (int row = 0; row < h; ++row) {
            rows(w, h, row, samples + size_t(row) * size_t(w) * 3);
            delivered(row);
        }
        return 0;
    }
    std::vector<unsigned short> wide(size_t(w) * 3);
    for (int row = 0; row < h; ++row) {
        const unsigned short* grey = samples + size_t(row) * size_t(w);
        for (int x = 0; x < w; ++x)
            wide[size_t(3 * x)] = wide[size_t(3 * x + 1)] = wide[size_t(3 * x + 2)] = grey[x];
        rows(w, h, row, wide.data());
        delivered(row);
    }
    return 0;
}

// Whether the picture an opened file declares can be decoded here. LibRaw holds the
// raw data (up to four 16-bit samples a site), its four-sample working image and,
// for the output, a stretched or rotated copy and the 16-bit memory image, while the
// row function builds a 16-bit image; a rotated Fuji picture is up to twice as large.
bool fitsInMemory(const LibRaw& raw)
{
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    double stretch = sizes.pixel_aspect > 0.0 ? sizes.pixel_aspect : 1.0;
    if (stretch < 1.0)
        stretch = 1.0 / stretch;
    // Written as a negation so that NaN would be caught as well as the infinity a tiny aspect can
    // produce.
    if (!(stretch < 65536.0))
        stretch = 65536.0;
    const double rotation = raw.imgdata.rawdata.ioparams.fuji_width ? 2.0 : 1.0;
    const double output = double(sizes.width) * double(sizes.height) * stretch * rotation;
    // For 6000 x 4000 in all sizes, without stretch or rotation, this is 24 million x (8 + 8 + 20)
    // = 864 million bytes. Working in double keeps extreme sizes from overflowing.
    const double decoding = double(sizes.raw_width) * double(sizes.raw_height) * 8.0
        + double(sizes.iwidth) * double(sizes.iheight) * 8.0 + output * (8.0 + 6.0 + 6.0);
    // The image the rows build, and the document made of it, are stored in whole tiles.
    return MemoryCheck::fits(
        MemoryCheck::storedPixels(double(sizes.width) * stretch * rotation, double(sizes.height)), decoding);
}

// Sets out and source from the options at the start of argv. Returns the index of the
// first file name, or -1 (after a message) when an option is refused.
int readOptions(int argc, char const** argv, libraw_output_params_t& out, Source& source)
{
    // Argument i, or "" past the end, so that a short vector never reads beyond it.
    auto at = [argc, argv](int i) -> const char* { return i < argc ? argv[i] : ""; };

    int arg = 1;
    while (arg < argc) {
        const char* option = argv[arg];
        // The first argument without a sign, an empty one included, ends the options and starts
        // the file names.
        if (option[0] != '-' && option[0] != '+')
            break;
        const char sign = option[0];
        const char letter = option[1];
        ++arg;
        // Paired by position: counts holds how many values each letter of numeric takes, so r at
        // index 3 takes 4. Both strings have to be extended together.
        static const char numeric[] = "cnbrkStqmHABCgU";
        static const char counts[] = "111411111144221";
        // strchr also finds the terminating null, so a lone sign must not get to the lookup.
        if (letter) {
            if (const char* p = std::strchr(numeric, letter)) {
                // Only one-letter options are checked, so -mem and -mmap pass while -m needs a
                // number. A value has to begin with a digit, and a missing one reads as "" and is
                // refused.
                for (int i = 0; i < counts[p - numeric] - '0'; ++i)
                    if (!std::isdigit((unsigned char)at(arg + i)[0]) && !option[2]) {
                        qDebug() << "Non-numeric argument to " << letter;
                        return -1;
                    }
            }
        }
        // Only a message: a known letter with extra characters still acts below, and a lone sign
        // is refused by the default case.
        if (!letter || (!std::strchr("ftdeam", letter) && option[2]))
            qDebug() << "Unknown option:" << option;

        switch (letter) {
        // deliver takes only 16-bit images and LibRaw's default is 8 bits, so -4 or -6 has to be
        // among the options for rows to arrive.
        case '4':
            out.no_auto_bright = 1;
            out.gamm[0] = out.gamm[1] = 1.0;
            out.output_bps = 16;
            break;
        case '6':
            out.output_bps = 16;
            break;
        case 'A':
            for (int i = 0; i < 4; ++i)
                out.greybox[i] = unsigned(std::atoi(at(arg++)));
            break;
        case 'B':
            for (int i = 0; i < 4; ++i)
                out.cropbox[i] = unsigned(std::atoi(at(arg++)));
            break;
        case 'C':
            out.aber[0] = 1.0 / std::atof(at(arg++));
            out.aber[2] = 1.0 / std::atof(at(arg++));
            break;
        case 'G':
            out.green_matching = 1;
            break;
        case 'H':
            out.highlight = std::atoi(at(arg++));
            break;
        case 'M':
            // The one option where the sign counts: +M turns the camera's matrix on, -M turns it
            // off.
            out.use_camera_matrix = sign == '+' ? 1 : 0;
            break;
        case 'S':
            out.user_sat = std::atoi(at(arg++));
            break;
        case 'T':
            out.output_tiff = 1;
            break;
        case 'U':
            out.auto_bright_thr = float(std::atof(at(arg++)));
            break;
        case 'W':
            out.no_auto_bright = 1;
            break;
        case 'a':
            // The digit check above does not cover the two values of -aexpo; missing ones read as
            // 0.
            if (!std::strcmp(option + 1, "a")) {
                out.use_auto_wb = 1;
            } else if (!std::strcmp(option + 1, "aexpo")) {
                out.exp_correc = 1;
                out.exp_shift = float(std::atof(at(arg++)));
                out.exp_preser = float(std::atof(at(arg++)));
            } else {
                qDebug() << "Unknown option:" << option;
            }
            break;
        case 'b':
            out.bright = float(std::atof(at(arg++)));
            break;
        case 'c':
            out.adjust_maximum_thr = float(std::atof(at(arg++)));
            break;
        case 'd':
            if (!std::strcmp(option + 1, "dcbi"))
                out.dcb_iterations = std::atoi(at(arg++));
            else if (!std::strcmp(option + 1, "dcbe"))
                out.dcb_enhance_fl = 1;
            else if (!std::strcmp(option + 1, "disinterp"))
                out.no_interpolation = 1;
            else
                qDebug() << "Unknown option:" << option;
            break;
        case 'f':
            if (!std::strcmp(option + 1, "f"))
                out.four_color_rgb = 1;
            else if (!std::strcmp(option + 1, "fbdd"))
                out.fbdd_noiserd = std::atoi(at(arg++));
            else
                qDebug() << "Unknown option:" << option;
            break;
        case 'g':
            // The first value is given as a gamma and stored as its inverse, 2.222 becoming 0.45;
            // the second is stored as it is.
            out.gamm[0] = 1.0 / std::atof(at(arg++));
            out.gamm[1] = std::atof(at(arg++));
            break;
        case 'h':
            out.half_size = 1;
            break;
        case 'j':
            out.use_fuji_rotate = 0;
            break;
        case 'k':
            out.user_black = std::atoi(at(arg++));
            break;
        case 'm':
            // mem and mmap set nothing in LibRaw; they choose how openFile reads the file.
            if (!std::strcmp(option + 1, "m"))
                out.med_passes = std::atoi(at(arg++));
            else if (!std::strcmp(option + 1, "mem"))
                source = Source::Memory;
            else if (!std::strcmp(option + 1, "mmap"))
                source = Source::Map;
            else
                qDebug() << "Unknown option:" << option;
            break;
        case 'n':
            out.threshold = float(std::atof(at(arg++)));
            break;
        case 'o': {
            // The value is optional, so o is absent from the table above and arg moves on only
            // when a value is taken.
            const char* value = at(arg);
            if (std::isdigit((unsigned char)value[0]) && !std::isdigit((unsigned char)value[1])) {
                out.output_color = std::atoi(value);
                ++arg;
            }
            break;
        }
        case 'q':
            out.user_qual = std::atoi(at(arg++));
            break;
        case 'r':
            for (int i = 0; i < 4; ++i)
                out.user_mul[i] = float(std::atof(at(arg++)));
            break;
        case 's':
            out.shot_select = unsigned(std::abs(std::atoi(at(arg++))));
            break;
        case 't':
            if (!std::strcmp(option + 1, "t"))
                out.user_flip = std::atoi(at(arg++));
            else
                qDebug() << "Unknown option:" << option;
            break;
        case 'w':
            out.use_camera_wb = 1;
            break;
        default:
            qDebug() << "Unknown option:" << letter;
            return -1;
        }
    }
    // Can exceed argc when the last option lacks its value, since at() is still given arg++;
    // callers therefore loop on arg < argc.
    return arg;
}

// Opens file in raw, by name or through buffer as source says: 0, or the failure's code
// after a message.
int openFile(LibRaw& raw, const char* file, Source source, FileBuffer& buffer)
{
    if (source == Source::Name) {
        const int code = raw.open_file(file);
        if (code != LIBRAW_SUCCESS) {
            qDebug() << "Cannot open" << file << libraw_strerror(code);
            raw.recycle();
            return failureOf(code);
        }
        return 0;
    }
    int bufferResult = 0;
    if (!buffer.open(file, source, bufferResult))
        return bufferResult;
    // LibRaw goes on reading from this memory without copying it, which is why the buffer belongs
    // to the caller and not to this function.
    const int code = raw.open_buffer(buffer.data(), buffer.size());
    if (code != LIBRAW_SUCCESS) {
        qDebug() << "Cannot open_buffer" << file << libraw_strerror(code);
        raw.recycle();
        return failureOf(code);
    }
    return 0;
}

} // namespace

// Returns 0 when no file failed, otherwise the highest failure code; refused options end the load
// before any file is opened. rows receives width, height, row index and samples, from the top row
// down.
int Dcraw2::load(int argc, char const** argv, std::function<void(int, int, int, unsigned short*)> rows,
    std::function<void(float)> const& progress)
{
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    // Writes just past the last argument, so argv needs room for argc + 1 pointers.
    argv[argc] = "";
    Source source = Source::Name;
    // The options go straight into raw's parameters, once for all the files of the call.
    int arg = readOptions(argc, argv, raw->imgdata.params, source);
    if (arg < 0)
        return failed;

    LoadProgress done(progress, argc - arg);
    if (progress)
        raw->set_progress_handler(&LoadProgress::onStage, &done);
    const int firstFile = arg;
    int result = 0;
    for (; arg < argc; ++arg) {
        const char* file = argv[arg];
        done.startFile(arg - firstFile);
        // Lives for one turn of the loop; each path that opened the file recycles raw before this
        // memory goes away.
        FileBuffer buffer;
        int code = openFile(*raw, file, source, buffer);
        if (code != 0) {
            result = std::max(result, code);
            continue;
        }

        // Placed after opening, which supplies the sizes, and before unpack, which allocates for
        // them.
        if (!fitsInMemory(*raw)) {
            qDebug() << "Cannot decode" << file << "in the memory of this machine";
            result = std::max(result, outOfMemory);
            raw->recycle();
            continue;
        }
        code = raw->unpack();
        if (code != LIBRAW_SUCCESS) {
            qDebug() << "Cannot unpack" << file << libraw_strerror(code);
            result = std::max(result, failureOf(code));
            raw->recycle();
            continue;
        }
        code = raw->dcraw_process();
        if (code != LIBRAW_SUCCESS) {
            qDebug() << "Cannot do postprocessing on" << file << libraw_strerror(code);
            // Codes that LibRaw does not class as fatal are only logged, and the load goes on to
            // the memory image.
            if (LIBRAW_FATAL_ERROR(code)) {
                result = std::max(result, failureOf(code));
                raw->recycle();
                continue;
            }
        }
        done.tell(processed);
        int memCode = 0;
        std::unique_ptr<libraw_processed_image_t, MemImageDeleter> image(raw->dcraw_make_mem_image(&memCode));
        if (!image) {
            qDebug() << "Cannot create RAW image.";
            // A null image with memCode still 0 counts as failed too, since failureOf does not
            // return 0.
            result = std::max(result, failureOf(memCode));
            raw->recycle();
            continue;
        }
        done.tell(converted);
        const int delivered = deliver(*image, rows, done);
        result = std::max(result, delivered);
        image.reset();
        raw->recycle();
    }
    return result;
}

// Finds the output size of each file without unpacking its pixels. size is called in argument
// order, and a failed file gets no call, so calls match names by position only when the result is
// 0.
int Dcraw2::measure(int argc, char const** argv, std::function<void(int, int)> const& size)
{
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    argv[argc] = "";
    Source source = Source::Name;
    int arg = readOptions(argc, argv, raw->imgdata.params, source);
    if (arg < 0)
        return failed;
    int result = 0;
    for (; arg < argc; ++arg) {
        const char* file = argv[arg];
        FileBuffer buffer;
        int code = openFile(*raw, file, source, buffer);
        if (code != 0) {
            result = std::max(result, code);
            continue;
        }
        // The sizes of the output: shrunk, stretched to square pixels, turned or rotated.
        code = raw->adjust_sizes_info_only();
        // Read before recycle, which resets raw; the single recycle below then serves success and
        // failure alike.
        const int width = raw->imgdata.sizes.iwidth;
        const int height = raw->imgdata.sizes.iheight;
        raw->recycle();
        if (code != LIBRAW_SUCCESS || width <= 0 || height <= 0) {
            qDebug() << "Cannot measure" << file << libraw_strerror(code);
            result = std::max(result, code != LIBRAW_SUCCESS ? failureOf(code) : failed);
            continue;
        }
        size(width, height);
    }
    return result;
}
