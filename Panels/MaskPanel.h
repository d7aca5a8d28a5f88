#pragma once

// One row of the masks list: the mask's thumbnail, its name with an in-place editor, its
// opacity (a caption button with a popup slider) and its enabled box. The "Base image" row
// (slot 0) shows only its centred name. A row reports edits through its signals, which the
// masks panel connects. GUI thread only.

#include <QImage>
#include <QWidget>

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

    QImage thumbnail;
    int slot;
    QListWidgetItem* item;
    Slider* opacitySlider = nullptr;
    bool initialised = false;
    bool thumbnailShown;

signals:
    // The name editor finished.
    void nameChanged(MaskPanel* row, QString const& name);
    // The user toggled the enabled box.
    void maskEnabledChanged(MaskPanel* row, bool enabled);
    // The opacity slider moved (final false) or was released (final true).
    void maskOpacityChanged(MaskPanel* row, int opacity, bool final);
    // False while the overlay should be suppressed (the opacity popup is open or the pointer
    // is over the enabled box), true when it may show again.
    void masksVisibleChanged(bool visible);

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
