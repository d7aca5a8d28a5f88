/*
 * Builds the neutral records by zeroing everything and then filling in gains, curves, flags and
 * opacity; the full record reuses the neutral layer for its base and masks.
 */
#include "HDR-Engine/Parameters.h"

MaskParameters MaskParameters::neutral()
{
    MaskParameters m {};
    for (int i = GainRed; i <= GainBlueLights; ++i)
        m.values[i] = 1.0f;
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 256; ++i)
            m.curves[c][i] = float(i) / 255.0f;
        m.curves[c][256] = m.curves[c][255];
        m.curveIdentity[c] = true;
    }
    m.enabled = false;
    m.opacity = 1.0f;
    return m;
}

Parameters Parameters::neutral()
{
    Parameters p {};
    p.base = MaskParameters::neutral();
    // The tables themselves stay zero; the flags mark their point lists as empty.
    for (int t = 0; t < 24; ++t)
        p.tableEmpty[t] = true;
    for (MaskParameters& block : p.maskBlocks)
        block = MaskParameters::neutral();
    return p;
}
