#pragma once

// A scrollable list of check boxes, one per preset of the catalogue, in two columns. The
// choice is kept as a set of preset names apart from the boxes, so that it survives
// rebuilding the list and can be stored. GUI thread only.

#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <set>

namespace Ui {
class PresetsList;
}

class PresetsList : public QScrollArea {
    Q_OBJECT
public:
    explicit PresetsList(QWidget* parent = nullptr);
    ~PresetsList() override;

    // Rebuilds the boxes from the catalogue; names of presets that are gone are forgotten.
    void updatePresets();
    // The chosen names in plain string order (not the on-screen order).
    QStringList presets() const;
    // Replaces the choice (duplicates collapse) and rebuilds the boxes.
    void setPresets(QStringList const& names);

    static constexpr int contentWidth = 266;
    static constexpr int rowPitch = 18;

private:
    Ui::PresetsList* ui;
    std::set<QString> selection;
};
