#pragma once

// One row of the masks list: the mask's thumbnail, its name with an in-place editor, its
// opacity (a caption button with a popup slider) and its enabled box. The "Base image" row
// (slot 0) shows only its centred name. A row reports edits through four process-wide
// hooks that the masks panel fills; an empty hook is skipped. GUI thread only.

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

class LineEdit;
class QCheckBox;
class QLabel;
class QListWidgetItem;
class QPushButton;
class Slider;

namespace Ui {
class MaskPanel;
}

class MaskPanel : public QWidget {
    Q_OBJECT
public:
    MaskPanel(QString const& name, QListWidgetItem* item, int slot, QImage const&& image, bool showThumbnail);
    ~MaskPanel() override;

    // A copy of image, made transparent, becomes the thumbnail.
    void setImage(QImage const&& image);
    void thumbnailUpdate();
    // Caption and slider, without calling a hook.
    void setOpacity(int value);
    // The shown name and its editor's text, without calling a hook.
    void setName(QString const& name);
    // The enabled box (the mask's flag, not the widget's).
    bool isEnabled() const;
    void setEnabled(bool enabled);
    void setLabelFocus();
    // Where the thumbnail is drawn inside the image area, in row coordinates.
    QRect imageRect() const;

    int maskSlot() const { return slot; }
    QListWidgetItem* listItem() const { return item; }
    QString name() const;
    QString opacityText() const;

    static std::function<void(MaskPanel*, QString const&)> nameChangedSignal;
    static std::function<void(MaskPanel*, bool)> maskEnabledChangedSignal;
    static std::function<void(MaskPanel*, int, bool)> maskOpacityChangedSignal;
    static std::function<void(bool)> masksVisibleChangedSignal;

    QImage thumbnail;
    int slot;
    QListWidgetItem* item;
    Slider* opacitySlider = nullptr;
    bool initialised = false;
    bool thumbnailShown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void on_maskEnabled_toggled(bool checked);
    void opacityValueChanged(int value);
    void on_lineEdit_editingFinished();

private:
    std::unique_ptr<Ui::MaskPanel> ui;
    // The form's widgets, under shorter names.
    QLabel* imageArea;
    QWidget* separator;
    QWidget* editor;
    LineEdit* lineEdit;
    QLabel* label;
    QPushButton* opacityButton;
    QCheckBox* maskEnabled;
};
