// Pictures of the widget toolkit.

#include "Core/Progress.h"
#include "pictures/PictureSupport.h"

#include "Widgets/BusyDialog.h"
#include "Widgets/ComboBox.h"
#include "Widgets/DockTitleBar.h"
#include "Widgets/DockWidget.h"
#include "Widgets/FrameWindow.h"
#include "Widgets/FramelessDialog.h"
#include "Widgets/LineEdit.h"
#include "Widgets/MessageBox.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/PushButton.h"
#include "Widgets/SpinBox.h"
#include "Widgets/StatusBarPanel.h"
#include "Widgets/Style.h"
#include "Widgets/TextDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Builds samples of the toolkit's widgets with fixed contents and saves a named picture of each.
// widgetsPictures runs the whole sequence: simple dialogs go to dialogPicture, while widgets that
// need more preparation are shown, saved and deleted there. The builder functions return widgets
// without a parent, so the caller has to dispose of them. The main window sample comes last and
// serves several pictures, which makes its order matter: the frame is saved before one of its
// docks is floated.
FramelessDialog* baseDialog(DialogButtons buttons, QString const& title)
{
    auto* dialog = new FramelessDialog(nullptr, buttons);
    dialog->setTitle(title);
    auto* layout = new QVBoxLayout(dialog->centralWidget());
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(new QLabel("A newer version of Ombrix Pro is available."));
    return dialog;
}

QIcon glyph(QString const& resource)
{
    return QIcon(resource);
}

// Everything added below ends up as a child of the page through its layouts, so deleting the page
// frees all of it. The page is returned hidden and without a size; the caller sets both.
QWidget* controlsSample()
{
    auto* page = new QWidget;
    page->setObjectName("controls");
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);

    auto* buttons = new QGroupBox("Buttons");
    auto* row = new QHBoxLayout(buttons);
    auto* plain = new PushButton;
    plain->setText("Save");
    auto* focused = new PushButton;
    focused->setText("Focused");
    auto* disabled = new PushButton;
    disabled->setText("Disabled");
    disabled->setEnabled(false);
    auto* icon = new PushButton;
    icon->setIcon(glyph(":/Style/QDockWidget/Floating.png"));
    icon->setIconSize(QSize(9, 9));
    auto* checked = new PushButton;
    checked->setText("Checked");
    checked->setCheckable(true);
    checked->setChecked(true);
    // The order in this list is the order on screen, not the order of creation: the checked button
    // stands before the disabled one.
    for (QWidget* w : { static_cast<QWidget*>(plain), static_cast<QWidget*>(focused), static_cast<QWidget*>(checked),
             static_cast<QWidget*>(disabled), static_cast<QWidget*>(icon) })
        row->addWidget(w);
    layout->addWidget(buttons);

    auto* fields = new QGroupBox("Fields");
    auto* form = new QFormLayout(fields);
    auto* combo = new ComboBox;
    combo->addItems({ "Natural", "Dramatic", "Landscape" });
    form->addRow("Preset", combo);
    auto* edit = new LineEdit;
    edit->setText("Sky mask");
    form->addRow("Name", edit);
    auto* spin = new SpinBox;
    spin->setRange(-100, 100);
    spin->setValue(35);
    form->addRow("Strength", spin);
    auto* slider = new QSlider(Qt::Horizontal);
    // With this range the value 35 puts the handle right of the middle, at (35 + 100) / 200, or
    // 67.5% of the way.
    slider->setRange(-100, 100);
    slider->setValue(35);
    form->addRow("Slider", slider);
    auto* progress = new QProgressBar;
    // The range has to come before the value: QProgressBar starts with 0 to 100 and ignores a
    // value outside its range, so 620 would be lost. With 1000 steps it shows 62%.
    progress->setRange(0, 1000);
    progress->setValue(620);
    form->addRow("Progress", progress);
    auto* checks = new QWidget;
    auto* checkRow = new QHBoxLayout(checks);
    // Without margins the row of options lines up with the other fields of the form.
    checkRow->setContentsMargins(0, 0, 0, 0);
    auto* check = new QCheckBox("Align images");
    check->setChecked(true);
    auto* unchecked = new QCheckBox("Remove ghosts");
    auto* radio = new QRadioButton("sRGB");
    radio->setChecked(true);
    auto* disabledCheck = new QCheckBox("Panorama");
    disabledCheck->setEnabled(false);
    // The casts are needed here: the list mixes QCheckBox and QRadioButton pointers, and a braced
    // list in a range-for must have a single element type.
    for (QWidget* w : { static_cast<QWidget*>(check), static_cast<QWidget*>(unchecked), static_cast<QWidget*>(radio),
             static_cast<QWidget*>(disabledCheck) })
        checkRow->addWidget(w);
    form->addRow("Options", checks);
    auto* scroll = new QScrollBar(Qt::Horizontal);
    scroll->setRange(0, 100);
    scroll->setValue(30);
    form->addRow("Scroll bar", scroll);
    layout->addWidget(fields);

    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel("  Basic adjustments"), "Basic");
    tabs->addTab(new QWidget, "Advanced");
    tabs->addTab(new QWidget, "Color");
    tabs->setMaximumHeight(70);
    layout->addWidget(tabs);
    // The page is not visible yet, so Qt only remembers this button as the one to focus once the
    // window becomes active. The tab reason counts as keyboard focus, which some styles require
    // before they draw a focus mark.
    focused->setFocus(Qt::TabFocusReason);
    return page;
}

// The window owns the panel through its status bar, so the pointer written to panelOut is valid
// only while the window lives. panelOut must not be null, as it is written without a check.
QMainWindow* mainWindowSample(StatusBarPanel** panelOut)
{
    auto* window = new QMainWindow;
    window->setObjectName("MainWindow");
    window->setWindowTitle("Ombrix Pro");
    auto* bar = window->addToolBar("Tools");
    bar->setObjectName("toolBar");
    for (char const* text : { "Open", "Save", "Undo", "Redo" })
        bar->addAction(text);
    bar->addSeparator();
    auto* menuButton = new QToolButton;
    menuButton->setText("Layout");
    menuButton->setPopupMode(QToolButton::MenuButtonPopup);
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent to
    // have both deleted together.
    auto* menu = new QMenu(menuButton);
    menu->addAction("Set the default layout");
    menuButton->setMenu(menu);
    bar->addWidget(menuButton);

    auto* canvas = new QLabel("picture");
    canvas->setAlignment(Qt::AlignCenter);
    canvas->setStyleSheet("background: #202020; color: #707070;");
    window->setCentralWidget(canvas);

    auto* history = new DockWidget(window);
    history->setObjectName("historyDock");
    history->setWindowTitle("History");
    auto* list = new QListWidget;
    list->addItems({ "Create image", "Exposure", "Contrast", "Saturation" });
    // Rows count from zero, so this selects "Contrast" and leaves one entry below the selection.
    list->setCurrentRow(2);
    history->setWidget(list);
    window->addDockWidget(Qt::RightDockWidgetArea, history);

    auto* presets = new DockWidget(window);
    presets->setObjectName("presetsDock");
    presets->setWindowTitle("Presets");
    auto* text = new QTextEdit;
    text->setPlainText("Natural\nDramatic\nInterior\nLandscape");
    presets->setWidget(text);
    // Both docks go to the right area, where Qt places the second below the first instead of
    // tabbing them.
    window->addDockWidget(Qt::RightDockWidgetArea, presets);

    auto* panel = new StatusBarPanel;
    panel->setDimensions(6000, 4000);
    panel->setZoom(0.25f);
    panel->setColor(QColor(255, 128, 0));
    window->statusBar()->addWidget(panel);
    *panelOut = panel;
    return window;
}

void widgetsPictures()
{
    dialogPicture(baseDialog(OkCancel, "Program options"), "FramelessDialog-OkCancel");
    dialogPicture(baseDialog(YesNoCancel, "Closing application"), "FramelessDialog-YesNoCancel");
    dialogPicture(baseDialog(DownloadRemindSkip, "Update"), "FramelessDialog-DownloadRemindSkip");

    dialogPicture(
        new MessageBox(nullptr, "Saving image", "The image was saved.", Close, Information), "MessageBox-Information");
    dialogPicture(
        new MessageBox(nullptr, "Closing application", "Save the changes to the picture?", YesNoCancel, Question),
        "MessageBox-Question");
    dialogPicture(
        new MessageBox(nullptr, "Batch", "The number of files is not a multiple of the series length.", Close, Warning),
        "MessageBox-Warning");
    dialogPicture(new MessageBox(nullptr, "Error", "Cannot open IMG_0003.CR2.", Close, Error), "MessageBox-Error");
    QString longText;
    // Six sentences give about 440 characters without a line break, so any wrapping is up to the
    // box. The space at the end of the literal keeps the sentences apart.
    for (int i = 0; i < 6; ++i)
        longText += "The folder /home/user/Pictures/Brackets holds files that are not images. ";
    dialogPicture(new MessageBox(nullptr, "Error", longText, Close, Error), "MessageBox-LongText");
    QString veryLongText;
    // The numbers run from IMG_1 to IMG_300, which makes more than 10,000 characters, an extreme
    // length next to the text above.
    for (int i = 1; i <= 300; ++i)
        veryLongText += QString("File IMG_%1.CR2 could not be read. ").arg(i);
    dialogPicture(new MessageBox(nullptr, "Error", veryLongText, Close, Error), "MessageBox-VeryLongText");

    dialogPicture(new TextDialog(nullptr, "New preset", "Evening sky"), "TextDialog");

    auto* progress = new ProgressDialog(nullptr, "Create image");
    progress->setLabel("Removing ghosts");
    // The value is set through the pointer the dialog hands out, and before show, so the dialog
    // first appears with its label and progress in place.
    setProgress(progress->progressValuePointer(), 0.42f);
    progress->show();
    save(progress, "ProgressDialog");
    progress->close();
    delete progress;

    auto* busy = new BusyDialog(nullptr);
    busy->show("Saving image", false);
    save(busy, "BusyDialog");
    busy->close();
    delete busy;

    auto* titleBar = new DockTitleBar;
    titleBar->setTitle("History");
    // No dock or layout surrounds the title bar here, so it gets its size by hand.
    titleBar->resize(240, 20);
    titleBar->show();
    save(titleBar, "DockTitleBar");
    delete titleBar;

    QWidget* controls = controlsSample();
    controls->resize(520, 420);
    controls->show();
    // Keyboard focus belongs to the active window only, so without this the button chosen in
    // controlsSample could be saved without its focus look.
    QApplication::setActiveWindow(controls);
    save(controls, "SmallWidgets");
    delete controls;

    StatusBarPanel* panel = nullptr;
    QMainWindow* window = mainWindowSample(&panel);
    auto* frame = new FrameWindow(window);
    frame->resize(900, 560);
    frame->show();
    save(frame, "FrameWindow");
    // The panel is saved as a child inside the frame, so this has to happen before the frame is
    // deleted.
    save(panel, "StatusBarPanel");
    // findChild matches the object name given in mainWindowSample and returns null when none fits,
    // so the names in both places must change together.
    auto* dock = window->findChild<DockWidget*>("historyDock");
    // Floating comes before the resize because the main window's layout decides the size of a
    // docked widget.
    dock->setFloating(true);
    dock->resize(220, 180);
    settle(100);
    save(dock, "DockWidget-Floating");
    // With the history dock floating, this one has the right area to itself, so it is taller here
    // than in the frame picture.
    auto* docked = window->findChild<DockWidget*>("presetsDock");
    save(docked, "DockWidget-Docked");
    frame->close();
    delete frame;
}

PictureSet const widgets("Widgets", widgetsPictures);

} // namespace
