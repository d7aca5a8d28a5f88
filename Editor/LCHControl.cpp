#include "Editor/LCHControl.h"

void LCHControl::selectColor(bool, ColorRGB<float, false> const&)
{
}
