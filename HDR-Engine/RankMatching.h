#pragma once

// Rank assignment of the histogram matching shared by the ghost merge and the
// alignment: the pixels ordered by key are cut into runs of equal key, and every
// pixel of a run takes the mean of the sorted target values at the run's ranks.

#include "Core/Buffer2D.h"
#include "HDR-Engine/PixelRecord.h"

#include <vector>

// sorted: the pixels ordered by key; values: as many target values, ascending.
// Writes target at the pixel of every record. Runs are split between workers at
// key changes only, so no two workers write the same pixel.
void assignRanks(const std::vector<PixelRecord>& sorted, const std::vector<unsigned short>& values,
                 Buffer2D<unsigned short>& target);
