#pragma once

// The presets dock panel: the catalogue as a column of tiles (names, or names under
// thumbnails rendered from a scaled copy of the picture), with New, Update, Restore and
// Remove, and filters for predefined and user presets. The panel paints the tiles itself
// over its draw area and keeps its own copies of the catalogue presets. GUI thread only.

#include "Editor/EditingSession.h"
#include "Presets/Preset.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class HDRImage;
class QScrollBar;
class QToolButton;

namespace Ui {
class PresetsPanel;
}

class PresetsPanel : public QWidget, public EditingSession::PresetsView {
    Q_OBJECT
public:
    explicit PresetsPanel(QWidget* parent = nullptr);
    ~PresetsPanel() override;

    void updatePresets();
    void setImage(std::shared_ptr<HDRImage> const& image);
    void clearImage();
    // The preset being edited: New copies it, Update takes its values, and the selected tile
    // is marked modified while it differs. Nothing is repainted until updateTools.
    void setEditedPreset(PresetPtr const& preset) override;
    // Selects the shown tile of that name (any case), else clears the selection.
    void setPreset(PresetPtr const& preset) override;
    void selectPreset(PresetPtr const& preset);
    void updateTools() override;
    void updateImages();
    void updateImage(PresetPtr const& preset, std::shared_ptr<QImage>& thumbnail);

    QRect presetGeometry(int index, bool scrolled) const;
    QRect presetsArea() const;
    QSize presetSize() const;
    QRect imageAreaGeometry(int index) const;
    QRect labelGeometry(int index) const;
    PresetPtr findPreset(QPoint const& position) const;

    void updateScrollBar();
    void showScrollBar();
    void hideScrollBar();

    // The tiles shown under the filters, in order.
    std::vector<PresetPtr> shownPresets() const;
    // A name the dialog refuses, with the message; empty when the name may be used.
    QString refusedName(QString const& name) const;

    std::shared_ptr<HDRImage> image;
    PresetPtr editedPreset;
    PresetPtr selectedPreset;
    PresetPtr focusedPreset;
    PresetPtr hiddenPredefinedPreset;
    PresetPtr hiddenUserPreset;
    bool pressed = false;
    bool modified = false;
    std::map<PresetPtr, std::shared_ptr<QImage>, PresetNameLess> presets;
    QIcon userIcon;
    QIcon modifiedIcon;

signals:
    void presetFocused(PresetPtr preset);
    void presetSelected(PresetPtr preset);
    void presetModified(PresetPtr preset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void on_scrollBar_valueChanged(int value);
    void on_imageButton_toggled(bool checked);
    void on_newButton_clicked();
    void on_saveButton_clicked();
    void on_restoreButton_clicked();
    void on_deleteButton_clicked();
    void on_homeButton_toggled(bool checked);
    void on_userButton_toggled(bool checked);

private:
    int tileHeight() const;
    QWidget* dialogParent();
    void filterToggled(QToolButton* button, QToolButton* other, bool checked, bool predefinedKind, PresetPtr& hidden);
    PresetPtr catalogueCopy(PresetPtr const& preset) const;
    void storeSelected(Preset const& catalogueValue, QString const& title);

    std::unique_ptr<Ui::PresetsPanel> ui;
    // The form's widgets, under shorter names.
    QWidget* drawArea;
    QScrollBar* scrollBar;
    QToolButton* newButton;
    QToolButton* saveButton;
    QToolButton* restoreButton;
    QToolButton* deleteButton;
    QToolButton* homeButton;
    QToolButton* userButton;
    QToolButton* imageButton;
};
