/*
 * Fills the scroll area with two columns of check boxes and keeps the set of ticked names in step
 * with them. Construction and setPresets() both end in updatePresets(), which ticks boxes from the
 * set and then narrows the set to the names the catalogue still holds.
 */
#include "Dialogs/PresetsList.h"

#include "Presets/Presets.h"

#include "ui_PresetsList.h"

#include <QCheckBox>
#include <QScrollBar>

PresetsList::PresetsList(QWidget* parent)
    : QScrollArea(parent)
    , ui(new Ui::PresetsList)
{
    ui->setupUi(this);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(rowPitch);
    updatePresets();
}

PresetsList::~PresetsList()
{
    delete ui;
}

void PresetsList::updatePresets()
{
    // takeWidget() hands back ownership, so the old boxes go with their container; with no widget
    // set it gives null, which delete accepts.
    delete takeWidget();
    auto* content = new QWidget;
    content->setStyleSheet("background-color: transparent");
    std::set<QString> kept;
    int i = 0;
    for (PresetPtr const& preset : Presets::all()) {
        auto* box = new QCheckBox(preset->displayName(), content);
        // Even indexes go left, odd ones right: i = 5 lands at x = 138, y = 5 + 18 * 2 = 41.
        box->move(i % 2 == 0 ? 5 : 138, 5 + rowPitch * (i / 2));
        box->setMaximumWidth(125);
        box->adjustSize();
        const QString name = preset->name;
        if (selection.count(name) != 0) {
            // Ticked before toggled is connected, so restoring a choice does not write to the set
            // being read.
            box->setChecked(true);
            kept.insert(name);
        }
        // The closure keeps its preset alive as long as the box exists.
        connect(box, &QCheckBox::toggled, this, [this, preset](bool checked) {
            if (checked)
                selection.insert(preset->name);
            else
                selection.erase(preset->name);
        });
        ++i;
    }
    selection = std::move(kept);
    const int rows = (i + 1) / 2;
    content->resize(contentWidth, rowPitch * rows + 4);
    setWidget(content);
}

QStringList PresetsList::presets() const
{
    QStringList names;
    for (QString const& name : selection)
        names << name;
    return names;
}

void PresetsList::setPresets(QStringList const& names)
{
    selection = std::set<QString>(names.begin(), names.end());
    updatePresets();
}
