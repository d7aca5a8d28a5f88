#pragma once

// Shared by the picture program's files: each folder's file registers one function that
// builds its widgets with fixed data and saves them with save() or dialogPicture().

#include <QString>

#include <functional>

class QWidget;
class FramelessDialog;

// Processes events for a while, so that posted work and layouts settle.
void settle(int milliseconds = 60);
// Saves widget->grab() as <name>.png in the output folder.
void save(QWidget* widget, QString const& name);
// Shows the dialog, saves it, closes and deletes it.
void dialogPicture(FramelessDialog* dialog, QString const& name);

// Registers a set of pictures; sets run in the order of their names.
struct PictureSet {
    PictureSet(QString const& name, std::function<void()> build);
};
