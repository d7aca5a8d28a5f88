#pragma once

// What the masks panel offers the canvas: the chosen mask tool with its settings, and
// listeners for the mask commands. Listeners run in registration order and stay registered.

#include <functional>

class QWidget;

struct MasksTools {
    enum Tools { BrushTool = 0, FillTool = 1, LinearGradientTool = 2, RadialGradientTool = 3 };

    std::function<Tools()> tool;
    std::function<int()> brushSize; // 1 to 5
    std::function<float()> brushHardness; // 0, 0.25, 0.5, 0.75 or 1
    std::function<float()> toolsOpacity; // 0 to 1
    std::function<int()> currentMask; // slot 1 to 12, 0 for the base image
    std::function<bool()> autoMask;
    std::function<float()> autoMaskSensitivity; // 0 when none is chosen
    std::function<void(int slot)> updateThumbnail;

    std::function<void(std::function<void(int slot)> const&)> addNewMaskListener;
    std::function<void(std::function<void(int source, int slot)> const&)> addDuplicateMaskListener;
    std::function<void(std::function<void(int slot)> const&)> addInvertMaskListener;
    std::function<void(std::function<void(int slot)> const&)> addClearMaskListener;
    std::function<void(std::function<void(int slot)> const&)> addRemoveMaskListener;
    // Called with the tool of every button that toggles, on or off.
    std::function<void(std::function<void(Tools const&)> const&)> addToolsChangedListener;
    std::function<void(std::function<void(int size, float hardness)> const&)> addBrushParametersChangedListener;
    std::function<void(std::function<void(float opacity)> const&)> addOpacityChangedListener;
    std::function<void(std::function<void(bool on)> const&)> addAutoMaskChangedListener;
    std::function<void(std::function<void(int slot, int previous)> const&)> addIndexMaskChangedListener;
    // The slot of the hovered row, -1 when the pointer leaves the list.
    std::function<void(std::function<void(int slot)> const&)> addVisibleIndexMaskChangedListener;
    std::function<void(std::function<void()> const&)> addVisibleMaskChangedListener;
    std::function<void(std::function<void()> const&)> addForceVisibleMaskChangedListener;
    std::function<void(std::function<void()> const&)> addColorMaskChangedListener;
    std::function<QWidget*()> widget;
};
