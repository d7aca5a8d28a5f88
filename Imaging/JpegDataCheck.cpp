#include "Imaging/JpegDataCheck.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <jerror.h>
// For the coefficient arrays while they are decoded (jpeg_d_coef_controller::coef_arrays).
#include <jpegint.h>

namespace {

// The changes a whole arithmetic-coded scan may still decode after meeting its marker; the
// few bytes its encoder left out hold no more. A scan whose data ended early decodes the
// rest of the picture into thousands.
const long plainEnough = 64;

// An arithmetic-coded scan that met a marker while rows of MCUs remained, and what the rows
// decoded after it hold so far.
struct EarlyMarker {
    int scan;
    int components[MAX_COMPS_IN_SCAN];
    int componentCount;
    int Ss, Se, Ah, Al;
    JDIMENSION counted; // the next row of MCUs to count; the first one is decoded wholly after the marker
    long changes;
    int lastDc[MAX_COMPS_IN_SCAN];
    bool started[MAX_COMPS_IN_SCAN];
};

// libjpeg's error manager, progress monitor and what they saw. libjpeg reports errors and
// stops by longjmp, so the decoding below keeps no object with a destructor.
struct Watch {
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf stop;
    unsigned components = 0; // a bit per component that a scan carried
    EarlyMarker early;
    bool hasEarly = false;
    int scan = 0; // the last scan judged
    // The lowest bit sent so far of each coefficient of each component; -1: none yet.
    signed char sentBit[MAX_COMPONENTS][DCTSIZE2];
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

// Zigzag position to coefficient index.
const int naturalOrder[DCTSIZE2] = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41,
    34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45,
    38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

// Counts what the rows of MCUs up to end decoded after the marker: coefficients that became
// nonzero at the scan's precision, changes of the DC value, DC refinement bits of one. Where
// the encoder left out the scan's last zero bytes the decoder finds next to none of them.
void countChanges(j_decompress_ptr cinfo, EarlyMarker& early, JDIMENSION end)
{
    jvirt_barray_ptr* coefficients = cinfo->coef->coef_arrays;
    for (; early.counted < end && early.changes < plainEnough; ++early.counted) {
        for (int i = 0; i < early.componentCount; ++i) {
            const jpeg_component_info& component = cinfo->comp_info[early.components[i]];
            const JDIMENSION first = early.counted * JDIMENSION(component.v_samp_factor);
            const JDIMENSION last = std::min(first + JDIMENSION(component.v_samp_factor), component.height_in_blocks);
            for (JDIMENSION row = first; row < last; ++row) {
                const JBLOCKARRAY blocks = (*cinfo->mem->access_virt_barray)(
                    j_common_ptr(cinfo), coefficients[early.components[i]], row, 1, FALSE);
                for (JDIMENSION b = 0; b < component.width_in_blocks; ++b) {
                    const JCOEF* block = blocks[0][b];
                    const int dc = block[0] >> early.Al;
                    for (int k = early.Ss; k <= early.Se; ++k) {
                        if (k == 0 && early.Ah > 0) {
                            early.changes += dc & 1;
                        } else if (k == 0) {
                            early.changes += early.started[i] && dc != early.lastDc[i];
                        } else {
                            const int magnitude = std::abs(int(block[naturalOrder[k]])) >> early.Al;
                            early.changes += early.Ah > 0 ? magnitude == 1 : magnitude != 0;
                        }
                    }
                    early.lastDc[i] = dc;
                    early.started[i] = true;
                }
            }
        }
    }
}

// The most scans a progressive file may have, each a pass over the whole picture: every
// coefficient of every component in a band of its own, sent in two passes, is far more
// than any encoder writes.
int mostScans(j_decompress_ptr cinfo)
{
    return cinfo->num_components * DCTSIZE2 * 2;
}

// Whether the scan about to be decoded is one an encoder writes: a component of a sequential
// file in one scan only; in a progressive file, a first pass only for coefficients never
// sent, a refinement only of the bit last sent, and not far more scans than the bands
// need. libjpeg decodes a band sent again as if it were new, so a file could repeat one
// scan of a few bytes thousands of times, each time over the whole picture.
bool scanIsNew(j_decompress_ptr cinfo, Watch& watch)
{
    if (cinfo->progressive_mode && cinfo->input_scan_number > mostScans(cinfo))
        return false;
    const int first = std::max(cinfo->Ss, 0), last = std::min(cinfo->Se, DCTSIZE2 - 1);
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const int component = cinfo->cur_comp_info[i]->component_index;
        if (component < 0 || component >= MAX_COMPONENTS)
            return false;
        signed char* sent = watch.sentBit[component];
        if (!cinfo->progressive_mode) {
            if (sent[0] >= 0)
                return false;
            std::fill(sent, sent + DCTSIZE2, 0);
            continue;
        }
        for (int k = first; k <= last; ++k) {
            if (cinfo->Ah == 0 ? sent[k] >= 0 : sent[k] != cinfo->Ah)
                return false;
            sent[k] = static_cast<signed char>(cinfo->Al);
        }
    }
    return true;
}

// Called before each row of MCUs is decoded. An arithmetic decoder meets the marker after
// its scan without a warning and goes on as if zero bits followed, which is also how a
// whole scan ends: its encoder leaves out the last zero bytes, and a plain stretch costs
// next to nothing. So the rows a scan decodes after meeting a marker must be plain.
// Restart markers between intervals are expected.
void watchRows(j_common_ptr common)
{
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    Watch& watch = watchOf(common);
    // The first call of a scan comes after its header is read, before its first row.
    if (cinfo->input_scan_number != watch.scan) {
        watch.scan = cinfo->input_scan_number;
        if (!scanIsNew(cinfo, watch))
            std::longjmp(watch.stop, 1);
    }
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        watch.components |= 1u << cinfo->cur_comp_info[i]->component_index;
    EarlyMarker& early = watch.early;
    const bool sameScan = watch.hasEarly && early.scan == cinfo->input_scan_number;
    if (sameScan) {
        countChanges(cinfo, early, std::min(cinfo->input_iMCU_row, cinfo->total_iMCU_rows));
        if (early.changes >= plainEnough)
            std::longjmp(watch.stop, 1);
        return;
    }
    const int marker = cinfo->unread_marker;
    const bool restart = marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    if (!cinfo->arith_code || marker == 0 || restart || cinfo->input_iMCU_row >= cinfo->total_iMCU_rows)
        return;
    watch.hasEarly = true;
    early = EarlyMarker {};
    early.scan = cinfo->input_scan_number;
    early.componentCount = cinfo->comps_in_scan;
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        early.components[i] = cinfo->cur_comp_info[i]->component_index;
    early.Ss = cinfo->Ss;
    early.Se = cinfo->Se;
    early.Ah = cinfo->Ah;
    early.Al = cinfo->Al;
    early.counted = cinfo->input_iMCU_row;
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
    // The last scan's rows after its final progress call.
    if (watch.hasEarly) {
        countChanges(&cinfo, watch.early, cinfo.total_iMCU_rows);
        if (watch.early.changes >= plainEnough)
            return false;
    }
    const unsigned all = (1u << cinfo.num_components) - 1u;
    return watch.components == all && progressionIsComplete(&cinfo);
}

} // namespace

bool JpegDataCheck::isComplete(uchar const* data, qint64 size)
{
    return isComplete(data, size, 0, 0, 0);
}

bool JpegDataCheck::isComplete(uchar const* data, qint64 size, qint64 width, qint64 minimumHeight, qint64 maximumHeight)
{
    if (size <= 0 || quint64(size) > quint64(static_cast<unsigned long>(-1)))
        return false;
    Watch watch;
    std::fill(&watch.sentBit[0][0], &watch.sentBit[0][0] + sizeof watch.sentBit, -1);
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
