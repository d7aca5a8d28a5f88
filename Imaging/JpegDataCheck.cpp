#include "Imaging/JpegDataCheck.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

namespace {

// libjpeg's error manager, progress monitor and what they saw. libjpeg reports errors and
// stops by longjmp, so the decoding below keeps no object with a destructor.
struct Watch {
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf stop;
    unsigned components = 0; // a bit per component that a scan carried
};

Watch& watchOf(j_common_ptr cinfo)
{
    return *static_cast<Watch*>(cinfo->client_data);
}

void stopOnError(j_common_ptr cinfo)
{
    std::longjmp(watchOf(cinfo).stop, 1);
}

// Warnings that say the coded data does not hold the picture; the others (bytes before
// a marker, unknown Adobe transform or JFIF revision, a damaged ICC segment) leave it whole.
bool isCorruptData(int code)
{
    return code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF || code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE
        || code == JWRN_ARITH_BAD_CODE || code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION;
}

void stopOnCorruptData(j_common_ptr cinfo, int level)
{
    if (level < 0 && isCorruptData(cinfo->err->msg_code))
        std::longjmp(watchOf(cinfo).stop, 1);
}

// Called before each row of blocks is decoded. An arithmetic decoder meets the marker after
// its scan without a warning and goes on with zero bits: a marker met while rows remain
// is data that ended early. Restart markers between intervals are expected.
void watchRows(j_common_ptr common)
{
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    Watch& watch = watchOf(common);
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        watch.components |= 1u << cinfo->cur_comp_info[i]->component_index;
    const int marker = cinfo->unread_marker;
    const bool restart = marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    if (cinfo->arith_code && marker != 0 && !restart && cinfo->input_iMCU_row < cinfo->total_iMCU_rows)
        std::longjmp(watch.stop, 1);
}

// Every coefficient of every component refined to its last bit.
bool progressionIsComplete(j_decompress_ptr cinfo)
{
    if (!cinfo->progressive_mode)
        return true;
    if (!cinfo->coef_bits)
        return false;
    for (int c = 0; c < cinfo->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo->coef_bits[c][k] != 0)
                return false;
    return true;
}

bool frameFits(j_decompress_ptr cinfo, qint64 width, qint64 minimumHeight, qint64 maximumHeight)
{
    return (width <= 0 || cinfo->image_width == width)
        && (maximumHeight <= 0 || (cinfo->image_height >= minimumHeight && cinfo->image_height <= maximumHeight));
}

// The decoding itself, between setjmp and the longjmps above: plain data only.
bool decodes(jpeg_decompress_struct& cinfo, Watch& watch, uchar const* data, qint64 size, qint64 width,
    qint64 minimumHeight, qint64 maximumHeight)
{
    if (setjmp(watch.stop))
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (!frameFits(&cinfo, width, minimumHeight, maximumHeight))
        return false;
    if (!jpeg_read_coefficients(&cinfo))
        return false;
    const unsigned all = (1u << cinfo.num_components) - 1u;
    return watch.components == all && progressionIsComplete(&cinfo);
}

} // namespace

bool JpegDataCheck::isComplete(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    if (const uchar* mapped = file.map(0, size))
        return isComplete(mapped, size);
    const QByteArray bytes = file.readAll();
    return isComplete(reinterpret_cast<uchar const*>(bytes.constData()), bytes.size());
}

bool JpegDataCheck::isComplete(uchar const* data, qint64 size)
{
    return isComplete(data, size, 0, 0, 0);
}

bool JpegDataCheck::isComplete(uchar const* data, qint64 size, qint64 width, qint64 minimumHeight, qint64 maximumHeight)
{
    if (size <= 0 || quint64(size) > quint64(static_cast<unsigned long>(-1)))
        return false;
    Watch watch;
    jpeg_decompress_struct cinfo {};
    cinfo.client_data = &watch;
    cinfo.err = jpeg_std_error(&watch.errors);
    watch.errors.error_exit = stopOnError;
    watch.errors.emit_message = stopOnCorruptData;
    watch.errors.output_message = [](j_common_ptr) {};
    if (setjmp(watch.stop)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    watch.progress.progress_monitor = watchRows;
    cinfo.progress = &watch.progress;
    const bool complete = decodes(cinfo, watch, data, size, width, minimumHeight, maximumHeight);
    jpeg_destroy_decompress(&cinfo);
    return complete;
}
