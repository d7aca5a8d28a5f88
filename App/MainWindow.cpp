/*
 * Builds the main window and keeps its tools in step with the work that is running. The
 * constructor makes the form, menus, dialogs, engine and connections, then puts the window into
 * the frame that styledWindow provides. A colour profile travels from a menu item to a setter that
 * renews the image transform, the canvas and the tooltip. Long work goes through runJob(), which
 * locks the interface around it, while a cancelled load is left to end by itself in givenUpLoaders
 * until the destructor waits for it.
 */
#include "App/MainWindow.h"
#include "App/WindowSettings.h"
#include "Widgets/ProgramSettings.h"
#include "Widgets/Settings.h"
#include "ui_MainWindow.h"

#include "Core/Dispatcher.h"
#include "Dialogs/AboutDialog.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Dialogs/LoaderDialog.h"
#include "Dialogs/ProgramOptionsDialog.h"
#include "Dialogs/SaveJpegDialog.h"
#include "Dialogs/SaveTiffDialog.h"
#include "Editor/EditingSession.h"
#include "HDR-Engine/HDREngine.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/Image.h"
#include "Imaging/ImageLoader.h"
#include "Imaging/TempDirectory.h"
#include "Presets/Presets.h"
#include "Widgets/BusyDialog.h"
#include "Widgets/FrameWindow.h"
#include "Widgets/ProgressDialog.h"
#include "Widgets/StatusBarPanel.h"

#include <QActionGroup>
#include <QDesktopWidget>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QToolButton>
#include <QWidgetAction>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <chrono>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initMainWindowResources()
{
    // Resources linked in from a static library are registered only when asked for by name, and
    // this has to happen before the form or an icon looks for them.
    Q_INIT_RESOURCE(app_mainwindow);
}

namespace {

// A width of 0 leaves the spacer free to stretch with the toolbar; a positive width fixes it in
// spite of the expanding policy.
QWidget* spacer(QToolBar* toolBar, int width)
{
    auto* widget = new QWidget(toolBar);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (width > 0)
        widget->setFixedWidth(width);
    return widget;
}

// With separators 1 pixel wide, the dock layout lays a band 2 pixels wide on either side of
// each separator that takes every press, mask or not; over the canvas it swallowed presses on
// the picture's first columns. Within its mask only, the separator still takes the press on
// its own pixel, and the main window on the band over the dock.
void takePressesInShapeOnly(QObject* child)
{
    // ChildPolished also reports children of other kinds, and the attribute is what marks a
    // separator here; a child without it is left as it is.
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && widget->testAttribute(Qt::WA_MouseNoMask))
        widget->setAttribute(Qt::WA_MouseNoMask, false);
}

} // namespace

// Points to the outer frame once the constructor has run, not to the MainWindow inside it.
QWidget* MainWindow::instance_ = nullptr;

// The order of the steps matters. setupUi() comes first because nearly everything after it reaches
// widgets through ui. createMenus() precedes setPopupModes(), which looks for actions that have a
// menu, and the progress dialogs precede the engine and the batch dialog, which are given pointers
// to their progress values. connectSignals() needs the engine and the dialogs to exist.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , workingDir(tempDirectoryPath() + "/" + "ombrixp2-")
    , ui(new Ui::MainWindow)
    , selectedMonitorProfile(IccProfile::systemMonitorProfile_)
{
    initMainWindowResources();
    ui->setupUi(this);
    session = new EditingSession(this);
    // The dialogs are reached through assignable functions with one common signature; the lambdas
    // also hide the options argument of the QFileDialog calls, which keeps its default.
    fileDialogs.openFileNames
        = [](QWidget* parent, QString const& caption, QString const& folder, QString const& filter, QString* selected) {
              return QFileDialog::getOpenFileNames(parent, caption, folder, filter, selected);
          };
    fileDialogs.openFileName
        = [](QWidget* parent, QString const& caption, QString const& folder, QString const& filter, QString* selected) {
              return QFileDialog::getOpenFileName(parent, caption, folder, filter, selected);
          };
    fileDialogs.saveFileName
        = [](QWidget* parent, QString const& caption, QString const& folder, QString const& filter, QString* selected) {
              return QFileDialog::getSaveFileName(parent, caption, folder, filter, selected);
          };

    auto* f9 = new QShortcut(QKeySequence(Qt::Key_F9), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(f9, &QShortcut::activated, this, &MainWindow::changeColorStyle);
    // The shortcut calls the slot directly and not through actionNew, so a disabled action would
    // not stop it by itself.
    ctrlOShortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_O), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(ctrlOShortcut, &QShortcut::activated, this, &MainWindow::on_actionNew_triggered);
    // Ctrl+O opens images exactly when the New action could.
    connect(ui->actionNew, &QAction::changed, ctrlOShortcut,
        [this] { ctrlOShortcut->setEnabled(ui->actionNew->isEnabled()); });

    // The window filters its own events: eventFilter() sees its key presses and newly polished
    // children this way.
    installEventFilter(this);
    setWindowTitle(QString("Ombrix Pro %1").arg(OMBRIX_SHORT_VERSION));
    ui->actionNextSeriesImage->setVisible(false);

    batchProgressBar = new QProgressBar(this);
    batchProgressBar->setMaximumHeight(21);
    batchProgressBar->setMinimumWidth(118);
    batchProgressBar->setMaximumWidth(118);
    batchProgressBar->setMaximum(100);
    batchProgressBar->setValue(0);
    batchProgressBar->setEnabled(false);
    // A left click on the bar is taken in eventFilter() as the batch action.
    batchProgressBar->installEventFilter(this);
    ui->mainToolBar->insertWidget(ui->actionStopBatchProcess, batchProgressBar);
    ui->mainToolBar->insertSeparator(ui->actionImageColorProfile);
    ui->mainToolBar->insertSeparator(ui->actionOpenProject);

    // The lambdas drop the checked flag that triggered carries. With the canvas as context object,
    // the connections end when it is destroyed.
    connect(ui->actionViewAt100, &QAction::triggered, ui->imageArea, [this] { ui->imageArea->viewAt100(); });
    connect(ui->actionFitToScreen, &QAction::triggered, ui->imageArea, [this] { ui->imageArea->fitToScreen(); });
    connect(ui->actionZoomIn, &QAction::triggered, ui->imageArea, [this] { ui->imageArea->zoomIn(); });
    connect(ui->actionZoomOut, &QAction::triggered, ui->imageArea, [this] { ui->imageArea->zoomOut(); });

    for (QWidget* panel : std::initializer_list<QWidget*> { ui->basicPanel, ui->advancedPanel, ui->colorPanel,
             ui->curvesPanel, ui->presetsPanel, ui->historyPanel, ui->histogramPanel, ui->masksPanel })
        panel->installEventFilter(this);

    statusBarPanel = new StatusBarPanel(this);
    ui->statusBar->addWidget(statusBarPanel, 0);

    projectDirectory = WindowSettings::projectDirectory.value();
    imagesDirectory = WindowSettings::imagesDirectory.value();
    destinationDirectory = WindowSettings::destinationDirectory.value();

    setIcons();
    // The neutral view lasts only while the button is held down, which eventFilter() handles, so
    // the action must not stay checked after a click.
    connect(ui->actionShowNeutral, &QAction::triggered, this, [this] { ui->actionShowNeutral->setChecked(false); });
    setToolTips();
    addSpacers();
    createMenus();
    setPopupModes();
    // setPopupModes() has just looked the button up; it stays null when the toolbar has no button
    // for the action.
    if (showNeutralButton)
        showNeutralButton->installEventFilter(this);

    ui->historyPanel->setEnabled(false);

    loaderDialog = new LoaderDialog(this, tr("Create image"));
    progressDialog = new ProgressDialog(this, tr("Create image"));
    batchProgressDialog = new ProgressDialog(this, tr("Create image"));
    programOptionsDialog = new ProgramOptionsDialog(this);
    busyDialog = new BusyDialog(this);
    saveJpegDialog = new SaveJpegDialog(this);
    saveTiffDialog = new SaveTiffDialog(this);
    batchProcessDialog = new BatchProcessDialog(this, batchProgressDialog->progressValuePointer());
    aboutDialog = new AboutDialog(this);

    hdrEngine = new HDREngine(progressDialog->progressValuePointer());
    createImageLoader();

    ui->menuBar->setVisible(false);
    connectSignals();

    HistoryTools const historyTools = ui->historyPanel->tools();
    session->setHistoryTools(historyTools);
    ui->masksPanel->setHistoryTools(historyTools);

    setContextMenuPolicy(Qt::NoContextMenu);
    // init() has to come before window() can give the frame. The filter on the frame is what
    // brings window state changes to eventFilter(), as the frame, and not this widget, is
    // maximized and minimized.
    styledWindow.init(this);
    instance_ = styledWindow.window();
    instance_->installEventFilter(this);
    connect(qobject_cast<FrameWindow*>(instance_), &FrameWindow::posChanged, this, &MainWindow::posChanged);

    ui->imageArea->setColorTools(ui->colorPanel->tools());
    MasksTools const masksTools = ui->masksPanel->tools();
    ui->imageArea->setMasksTools(masksTools);
    // The canvas draws the overlay the masks panel's switch and colour choose.
    ui->imageArea->setMasksVisible(ui->masksPanel->overlayVisible());
    ui->imageArea->setMasksColor(ui->masksPanel->overlayColor());
    // These signals tell of changes only, which is why the present visibility and colour are
    // handed to the canvas first.
    connect(ui->masksPanel, &MasksPanel::masksVisibleChanged, ui->imageArea, &ImageArea::setMasksVisible);
    connect(ui->masksPanel, &MasksPanel::masksColorChanged, ui->imageArea, &ImageArea::setMasksColor);
    connect(ui->masksPanel, &MasksPanel::maskOverlayHidden, ui->imageArea, &ImageArea::setMaskOverlayHidden);
    // The history panel hears of both events, with the slot concerned, so that its record of the
    // masks can follow.
    masksTools.addIndexMaskChangedListener(
        [this](int slot, int previous) { ui->historyPanel->maskChanged(slot, previous); });
    masksTools.addRemoveMaskListener([this](int slot) { ui->historyPanel->clearMask(slot); });

    disableImageTools();
    setDefaultLayout();
    // Without a stored geometry there is nothing to bring back, so the default size is needed even
    // when this is not the first run.
    if (Settings::isFirstRun() || !WindowSettings::geometry.isStored())
        setDefaultSize();
    noStoredNormalState = !WindowSettings::normalState.isStored();
    session->setProjectPreset(Presets::Default());
    ui->dockAdvanced->show();
    ui->dockMasks->show();
}

MainWindow::~MainWindow()
{
    // Taken off first, so that closing down the frame sends no more events into a window that is
    // being destroyed.
    if (QWidget* frame = styledWindow.window())
        frame->removeEventFilter(this);
    styledWindow.destroy();
    // The engine goes before progressDialog, because it was given a pointer to that dialog's
    // progress value.
    delete hdrEngine;
    delete imageLoader;
    // A given-up decode still uses the thread pools and the dispatcher, which end with the process.
    for (std::future<void>& gone : givenUpLoaders)
        gone.wait();
    delete loaderDialog;
    delete progressDialog;
    delete batchProgressDialog;
    delete programOptionsDialog;
    delete busyDialog;
    delete saveJpegDialog;
    delete saveTiffDialog;
    delete batchProcessDialog;
    delete aboutDialog;
    // The panels go with the window after this; none of their signals reach the session then.
    delete session;
    session = nullptr;
    // Frees only the form's record of pointers; the widgets themselves are children of the window
    // and go later. The null set after it is what eventFilter() tests.
    delete ui;
    ui = nullptr;
}

void MainWindow::show()
{
    // The frame holds this window, so showing the frame is what brings it on screen.
    styledWindow.show();
}

// Picks the form's actions by their object names and gives them icons from one table: actionUndo,
// for example, gets ":/MainWindow/Resources/Undo.png". Renaming an action in the form without
// changing the table would leave it without its tinted icon.
void MainWindow::setIcons()
{
    for (QAction* action : findChildren<QAction*>()) {
        QString const name = action->objectName();
        if (!name.startsWith("action"))
            continue;
        // The form names each icon after its resource; the tinted icon replaces it.
        static QHash<QString, QString> const files {
            { "actionNew", "New" },
            { "actionSave", "Save" },
            { "actionSaveAs", "SaveAs" },
            { "actionUndo", "Undo" },
            { "actionRedo", "Redo" },
            { "actionExternalEditor", "ExternalEditor" },
            { "actionBatchProcess", "Batch" },
            { "actionInfo", "Info" },
            { "actionLayout", "Layout" },
            { "actionRotateLeft", "RotateLeft" },
            { "actionRotateRight", "RotateRight" },
            { "actionFlipHorizontal", "FlipHorizontal" },
            { "actionFlipVertical", "FlipVertical" },
            { "actionOpenProject", "OpenOBX" },
            { "actionSaveProject", "SaveOBX" },
            { "actionMonitorColorProfile", "Monitor" },
            { "actionFitToScreen", "Fit" },
            { "actionViewAt100", "Native" },
            { "actionZoomOut", "ZoomOut" },
            { "actionZoomIn", "ZoomIn" },
            { "actionImageColorProfile", "Camera" },
            { "actionBackground", "Background" },
            { "actionShowNeutral", "ShowNeutral" },
            { "actionNextSeriesImage", "NextImage" },
            { "actionStopBatchProcess", "StopSeries" },
            { "actionProgramOptions", "Settings" },
        };
        // An action that is not in the table, such as actionSaveProjectAs, keeps the icon it has.
        auto const file = files.find(name);
        if (file != files.end())
            action->setIcon(Image::icon(":/MainWindow/Resources/" + *file + ".png", Qt::white, 170, 210, 50));
    }
}

void MainWindow::setToolTips()
{
    // The key is only shown, not bound: a shortcut changed elsewhere has to be changed in this
    // list too.
    auto withKey = [](QAction* action, QString const& key) { action->setToolTip(action->text() + " [" + key + "]"); };
    withKey(ui->actionNew, "Ctrl+N");
    withKey(ui->actionSave, "Ctrl+S");
    withKey(ui->actionSaveAs, "Ctrl+Shift+S");
    withKey(ui->actionUndo, "Ctrl+Z");
    withKey(ui->actionRedo, "Ctrl+Shift+Z");
    withKey(ui->actionExternalEditor, "Ctrl+E");
    withKey(ui->actionBatchProcess, "Ctrl+B");
    withKey(ui->actionSaveProject, "Ctrl+A");
    withKey(ui->actionFitToScreen, "Ctrl+0");
    withKey(ui->actionViewAt100, "Ctrl+Alt+0");
    withKey(ui->actionZoomOut, "Ctrl+-");
    withKey(ui->actionZoomIn, "Ctrl++");
    withKey(ui->actionShowNeutral, "N");
    for (QAction* action :
        { ui->actionInfo, ui->actionLayout, ui->actionRotateLeft, ui->actionRotateRight, ui->actionFlipHorizontal,
            ui->actionFlipVertical, ui->actionOpenProject, ui->actionSaveProjectAs, ui->actionMonitorColorProfile,
            ui->actionNextSeriesImage, ui->actionStopBatchProcess, ui->actionProgramOptions })
        action->setToolTip(action->text());
}

void MainWindow::addSpacers()
{
    QToolBar* bar = ui->mainToolBar;
    // insertWidget() puts the spacer in front of the named action. Spacers of width 0 share the
    // spare room, which pushes the groups of buttons apart.
    bar->insertWidget(ui->actionUndo, spacer(bar, 0));
    bar->insertWidget(ui->actionViewAt100, spacer(bar, 16));
    bar->insertWidget(ui->actionRotateRight, spacer(bar, 0));
    bar->insertWidget(ui->actionMonitorColorProfile, spacer(bar, 20));
    bar->insertWidget(ui->actionShowNeutral, spacer(bar, 16));
    // Balances the view group at wide sizes and is the first to give up its room on a narrow
    // window, so that every button stays on the toolbar.
    QWidget* balance = spacer(bar, 0);
    balance->setMaximumWidth(123);
    // Inserted last before the same action, so it stands between the stretching spacer added above
    // and the rotate button.
    bar->insertWidget(ui->actionRotateRight, balance);
}

// Menus are only attached to their actions here; setPopupModes() runs later and decides how the
// toolbar buttons open them.
void MainWindow::createMenus()
{
    auto* editorMenu = new QMenu(this);
    editorMenu->addAction(ui->actionExternalEditorPath);
    ui->actionExternalEditor->setMenu(editorMenu);
    auto* projectMenu = new QMenu(this);
    projectMenu->addAction(ui->actionSaveProjectAs);
    ui->actionSaveProject->setMenu(projectMenu);
    createImageProfileMenu();
    createBackgroundMenu();
    createMonitorProfileMenu();
}

void MainWindow::createImageProfileMenu()
{
    imageProfileMenu = new QMenu(this);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    // Has to stay the first entry: showEmbeddedProfile() finds it at position 0. The name is still
    // unknown at this point, so the text starts with an empty one.
    QAction* embedded = imageProfileMenu->addAction(tr("Embedded: %1").arg(QString()));
    embedded->setCheckable(true);
    embedded->setChecked(true);
    group->addAction(embedded);
    // Reads embeddedProfile when the item is clicked and not when the menu is built, so it applies
    // the profile most recently passed to showEmbeddedProfile().
    connect(embedded, &QAction::triggered, this, [this, embedded] {
        embedded->setChecked(true);
        setImageProfile(embeddedProfile);
        ui->actionImageColorProfile->setToolTip(
            tr("Image color profile") + "\n" + tr("Embedded: %1").arg(embeddedProfile.name));
    });
    QStringList names;
    // The first profile of a name wins. The built-in ones are added first, so a system profile
    // with the same name as one of them gets no second entry.
    auto addItem = [&](IccProfile const& profile) {
        if (names.contains(profile.name))
            return;
        names << profile.name;
        QAction* item = imageProfileMenu->addAction(profile.name);
        item->setCheckable(true);
        item->setData(profile.path);
        group->addAction(item);
        // The profile is captured by value, as the connection outlives both the loop and the
        // references it runs over.
        connect(item, &QAction::triggered, this, [this, item, profile] {
            item->setChecked(true);
            setImageProfile(profile);
            ui->actionImageColorProfile->setToolTip(tr("Image color profile") + "\n" + profile.name);
        });
    };
    imageProfileMenu->addSeparator();
    for (IccProfile const* profile : { &IccProfile::sRGB(), &IccProfile::adobeRGB(), &IccProfile::proPhoto() })
        addItem(*profile);
    imageProfileMenu->addSeparator();
    for (IccProfile const& profile : IccProfile::systemProfiles())
        addItem(profile);
    ui->actionImageColorProfile->setMenu(imageProfileMenu);
}

// Changes only what the menu and the tooltip show. setChecked() does not emit triggered, so
// setImageProfile() is not run from here and the image is not marked as modified; applying the
// profile is left to the caller.
void MainWindow::showEmbeddedProfile(IccProfile const& profile)
{
    embeddedProfile = profile;
    QString const embedded = tr("Embedded: %1").arg(embeddedProfile.name);
    if (QAction* item = imageProfileMenu->actions().value(0)) {
        item->setText(embedded);
        item->setChecked(true);
    }
    ui->actionImageColorProfile->setToolTip(tr("Image color profile") + "\n" + embedded);
}

void MainWindow::createBackgroundMenu()
{
    auto* menu = new QMenu(this);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    int stored = WindowSettings::backgroundColor.value();
    // A number outside 0 to 3, say 7, belongs to no item and would leave the menu without a
    // checked entry.
    if (stored < 0 || stored > 3)
        stored = WindowSettings::backgroundColor.defaultValue();
    // The position in this list is the number that is stored and given to the canvas, 2 for "Dark
    // gray". Reordering the names would change the meaning of settings already saved.
    QStringList const names { tr("White"), tr("Gray"), tr("Dark gray"), tr("Black") };
    for (int i = 0; i < names.size(); ++i) {
        QAction* item = menu->addAction(names[i]);
        item->setCheckable(true);
        item->setData(i);
        item->setChecked(i == stored);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, item, i] {
            item->setChecked(true);
            ui->imageArea->setBackgroundColor(i);
            WindowSettings::backgroundColor.setValue(i);
        });
    }
    ui->imageArea->setBackgroundColor(stored);
    ui->actionBackground->setMenu(menu);
}

void MainWindow::createMonitorProfileMenu()
{
    defaultMonitorProfileEnabled = WindowSettings::defaultMonitorProfileEnabled.value();
    monitorProfilePath = WindowSettings::monitorProfilePath.value();
    // A stored profile whose file has gone can't be used, so the choice falls back to the system's
    // profile.
    if (!monitorProfilePath.isNull() && !QFile::exists(monitorProfilePath)) {
        monitorProfilePath = QString();
        defaultMonitorProfileEnabled = true;
    }

    monitorProfileMenu = new QMenu(this);
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    // Kept as the first entry, where setCheckedMonitorProfile() expects it.
    systemProfileAction
        = monitorProfileMenu->addAction(tr("From system: %1").arg(IccProfile::systemMonitorProfile_.name));
    systemProfileAction->setCheckable(true);
    systemProfileAction->setChecked(true);
    group->addAction(systemProfileAction);
    connect(systemProfileAction, &QAction::triggered, this, [this] {
        systemProfileAction->setChecked(true);
        setMonitorProfile(IccProfile::systemMonitorProfile_);
    });
    QStringList names;
    auto addItem = [&](IccProfile const& profile) {
        if (names.contains(profile.name))
            return;
        names << profile.name;
        QAction* item = monitorProfileMenu->addAction(profile.name);
        item->setCheckable(true);
        item->setData(profile.path);
        group->addAction(item);
        // Building the menu also finds the stored choice again by its path. If no entry matches,
        // selectedMonitorProfile keeps the system profile that the constructor gave it.
        if (!defaultMonitorProfileEnabled && profile.path == monitorProfilePath)
            selectedMonitorProfile = profile;
        connect(item, &QAction::triggered, this, [this, item, profile] {
            item->setChecked(true);
            setMonitorProfile(profile);
        });
    };
    monitorProfileMenu->addSeparator();
    for (IccProfile const* profile : { &IccProfile::sRGB(), &IccProfile::adobeRGB(), &IccProfile::proPhoto() })
        addItem(*profile);
    monitorProfileMenu->addSeparator();
    for (IccProfile const& profile : IccProfile::systemProfiles())
        addItem(profile);
    ui->actionMonitorColorProfile->setMenu(monitorProfileMenu);

    // setChecked() does not emit triggered, so the slot is called by hand to apply the stored
    // state. It needs the finished menu, because it checks or unchecks its items.
    ui->actionMonitorColorProfile->setChecked(WindowSettings::monitorProfileEnabled.value());
    on_actionMonitorColorProfile_triggered(ui->actionMonitorColorProfile->isChecked());
}

void MainWindow::setPopupModes()
{
    for (QToolButton* button : ui->mainToolBar->findChildren<QToolButton*>()) {
        // A button without actions has none that could be looked at below; first() on an empty
        // list is not allowed.
        if (button->actions().isEmpty())
            continue;
        QAction* action = button->actions().first();
        // The toolbar makes the buttons itself, so the one for this action can only be found by
        // going through them.
        if (action == ui->actionShowNeutral)
            showNeutralButton = button;
        if (!action->menu())
            continue;
        // With InstantPopup the whole button opens the menu and a click does not trigger the
        // action. MenuButtonPopup adds a separate arrow, so a click on the rest of the button
        // still triggers it, as Save project or the external editor need.
        if (action == ui->actionImageColorProfile || action == ui->actionBackground) {
            button->setPopupMode(QToolButton::InstantPopup);
            button->setStyleSheet("QToolButton::menu-indicator { image: none; }");
        } else {
            button->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }
}

void MainWindow::connectSignals()
{
    connect(hdrEngine, &HDREngine::createHDRImageCompleted, this, &MainWindow::hdrEngineCreateHDRImageCompleted);
    connect(hdrEngine, &HDREngine::alignSourceImagesCompleted, this, &MainWindow::hdrEngineAlignSourceImagesCompleted);
    connect(hdrEngine, &HDREngine::mergeSourceImagesCompleted, this, &MainWindow::hdrEngineMergeSourceImagesCompleted);

    ImageArea* area = ui->imageArea;
    connect(area, &ImageArea::scaleFactorChanged, this, &MainWindow::scaleFactorChanged);
    connect(area, &ImageArea::currentColorChanged, this, &MainWindow::currentColorChanged);
    connect(area, &ImageArea::dropFiles, this, &MainWindow::dropFiles);
    // A drop during a batch run is taken and waits for the run's end.
    connect(area, &ImageArea::dragEnter, this, [this] {
        // The value goes back to the canvas as the result of the emitted signal, as a direct
        // connection allows. While separateThread works the answer is false, even during a batch
        // run.
        return !separateThread.working() && (ui->actionNew->isEnabled() || batchProcessDialog->isRunning());
    });
    // The slot returns a bool, which reaches the dialog in the same way.
    connect(progressDialog, &ProgressDialog::cancel, this, &MainWindow::progressDialogCancel);
    connectEditing();

    BatchProcessDialog* batch = batchProcessDialog;
    connect(batch, &BatchProcessDialog::initializeSemiAutomaticMode, this, &MainWindow::initializeSemiAutomaticMode);
    connect(batch, &BatchProcessDialog::processStarted, this, &MainWindow::batchProcessStarted);
    connect(batch, &BatchProcessDialog::processCanceled, this, &MainWindow::batchProcessCanceled);
    connect(batch, &BatchProcessDialog::processCompleted, this, &MainWindow::batchProcessCompleted);
    connect(batch, &BatchProcessDialog::progressChanged, this, &MainWindow::batchProcessProgressChanged);
    connect(batch, &BatchProcessDialog::loadingImages, this, &MainWindow::batchLoadingImages);
    connect(batch, &BatchProcessDialog::alignImages, this, &MainWindow::batchAlignImages);
    connect(batch, &BatchProcessDialog::mergingImages, this, &MainWindow::batchMergingImages);
    connect(batch, &BatchProcessDialog::toneMapping, this, &MainWindow::batchToneMapping);
    connect(batch, &BatchProcessDialog::processedImage, this, &MainWindow::batchProcessedImage);
    connect(batchProgressDialog, &ProgressDialog::cancel, this, &MainWindow::batchProgressDialogCancel);
}

// One filter serves the frame, the window itself, the panels, the batch progress bar and the
// neutral button. It returns false on every path, so the watched objects still get their events.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    QEvent::Type const type = event->type();
    // Also while a state change blocks the signals: the layout then makes new separators.
    if (watched == this && type == QEvent::ChildPolished)
        takePressesInShapeOnly(static_cast<QChildEvent*>(event)->child());
    // Signals are blocked while the state change below is carried out, and that serves as the
    // guard against entering again; ui is null once the destructor has freed it.
    if (signalsBlocked() || !ui)
        return false;
    QWidget* frame = styledWindow.window();
    if (watched == frame && type == QEvent::WindowStateChange) {
        auto const oldState = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        Qt::WindowStates const state = frame->windowState();
        // Minimizing, and coming back from it, leaves the dock layout alone, so neither state is
        // saved or restored.
        if ((oldState & Qt::WindowMinimized) || (state & Qt::WindowMinimized))
            return false;
        // Set before processEvents(), which can deliver further events to this filter; they are
        // turned away by the test above until the layout is back.
        blockSignals(true);
        setVisible(false);
        QCoreApplication::processEvents();
        // The docks have one layout for the normal and one for the maximized window. Going from
        // normal to maximized saves the first and restores the second, and the way back does the
        // reverse. Any other pair of states swaps nothing.
        if (oldState == Qt::WindowNoState && state == Qt::WindowMaximized) {
            // Saved before the other state is restored, as restoreState() replaces the present
            // layout. When no maximized layout is known yet, the window keeps the one it has.
            normalState = saveState();
            if (!maximizedState.isEmpty())
                restoreState(maximizedState);
        } else if (oldState == Qt::WindowMaximized && state == Qt::WindowNoState) {
            maximizedState = saveState();
            if (!normalState.isEmpty())
                restoreState(normalState);
        }
        setVisible(true);
        blockSignals(false);
    } else if (watched == this && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key held down repeats; skipping the repeats leaves the canvas one press and one
        // release.
        if (!key->isAutoRepeat()) {
            if (type == QEvent::KeyPress)
                ui->imageArea->keyPress(key->key());
            else
                ui->imageArea->keyRelease(key->key());
        }
    } else if (watched == batchProgressBar && type == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            on_actionBatchProcess_triggered();
    } else if (watched == ui->basicPanel || watched == ui->advancedPanel || watched == ui->colorPanel
        || watched == ui->curvesPanel || watched == ui->presetsPanel) {
        if (type == QEvent::Enter || type == QEvent::Leave) {
            // The mask overlay would cover the effect of the controls in these panels, so it is
            // hidden while the pointer is over them and comes back when it leaves.
            ui->imageArea->setMaskOverlayHidden(type == QEvent::Enter);
            redrawCanvas();
        }
    } else if (watched == ui->historyPanel || watched == ui->histogramPanel || watched == ui->masksPanel) {
        // These panels never hide the overlay. They bring it back if it is still hidden when the
        // pointer enters or leaves them, and the test spares a redraw otherwise.
        if ((type == QEvent::Enter || type == QEvent::Leave) && ui->imageArea->maskOverlay().hidden) {
            ui->imageArea->setMaskOverlayHidden(false);
            redrawCanvas();
        }
    } else if (watched == showNeutralButton
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)) {
        // A press passes true and a release false, so the neutral picture lasts as long as the
        // button is held.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            ui->imageArea->setNeutralParameters(type == QEvent::MouseButtonPress);
    }
    return false;
}

void MainWindow::redrawCanvas()
{
    ui->imageArea->updateImage();
}

// Gives up the running load and makes the window ready for the next one. A busy loader can't be
// deleted on the spot without waiting for its decode, so deleteAsync() takes it over and the
// future it returns is kept for the destructor.
bool MainWindow::progressDialogCancel()
{
    if (imageLoader->working()) {
        // Futures that have finished are removed at each cancel, so the list does not grow with
        // the number of cancelled loads. Waiting for 0 seconds only asks for the state and does
        // not block.
        givenUpLoaders.erase(std::remove_if(givenUpLoaders.begin(), givenUpLoaders.end(),
                                 [](const std::future<void>& gone) {
                                     return gone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                 }),
            givenUpLoaders.end());
        givenUpLoaders.push_back(imageLoader->deleteAsync());
    } else {
        delete imageLoader;
    }
    // The old loader is now either deleted or handed to deleteAsync(), so the pointer must not be
    // used again; createImageLoader() provides the next one.
    imageLoader = nullptr;
    hdrEngine->clear();
    createImageLoader();
    forgetLine();
    // Comes last, as it gives the toolbar back to the user and closes the progress dialog; by then
    // a new loader is in place.
    enableTools();
    return true;
}

void MainWindow::scaleFactorChanged(float scale)
{
    // Without an image there is no zoom to tell of, so the status bar is left alone.
    if (image)
        statusBarPanel->setZoom(scale);
}

void MainWindow::currentColorChanged(QColor color, bool valid)
{
    if (valid)
        statusBarPanel->setColor(color);
    else
        statusBarPanel->clearColor();
}

void MainWindow::disableImageTools()
{
    for (QAction* action : { ui->actionSaveProject, ui->actionSave, ui->actionSaveAs, ui->actionExternalEditor,
             ui->actionUndo, ui->actionRedo, ui->actionImageColorProfile, ui->actionViewAt100, ui->actionFitToScreen,
             ui->actionZoomIn, ui->actionZoomOut, ui->actionShowNeutral, ui->actionRotateLeft, ui->actionRotateRight,
             ui->actionFlipHorizontal, ui->actionFlipVertical })
        action->setEnabled(false);
}

void MainWindow::enableImageTools()
{
    // Undo and Redo are missing here although disableImageTools() turns them off: an open image
    // alone does not mean that there is a step to take back or repeat.
    for (QAction* action : { ui->actionSaveProject, ui->actionSave, ui->actionSaveAs, ui->actionExternalEditor,
             ui->actionImageColorProfile, ui->actionViewAt100, ui->actionFitToScreen, ui->actionZoomIn,
             ui->actionZoomOut, ui->actionShowNeutral, ui->actionRotateLeft, ui->actionRotateRight,
             ui->actionFlipHorizontal, ui->actionFlipVertical })
        action->setEnabled(true);
}

void MainWindow::disableTools()
{
    ui->mainToolBar->setEnabled(false);
    // Keeps the window from being closed through its frame while work is running; enableTools()
    // gives that back.
    styledWindow.setCloseEnabled(false);
}

// Does more than reverse disableTools(): it also allows dropping files again and closes whichever
// progress dialog is open, so it serves as the common end of a load, a cancel or a job.
void MainWindow::enableTools()
{
    ui->mainToolBar->setEnabled(true);
    ui->imageArea->setDragDropEnabled(true);
    styledWindow.setCloseEnabled(true);
    if (progressDialog->isVisible())
        progressDialog->close();
    if (batchProgressDialog->isVisible())
        batchProgressDialog->close();
}

void MainWindow::setDocksEnabled(bool enabled)
{
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        dock->setEnabled(enabled);
}

// Runs the job through separateThread with the interface locked, and returns the job's own result.
// Whatever is turned off before the job is turned on again after it, so a lock added here needs
// its counterpart below the call.
bool MainWindow::runJob(QString const& title, bool delayed, std::function<bool()> const& job)
{
    // Actions keep working through their shortcuts while only the toolbar is disabled.
    QList<QAction*> const actions = findChildren<QAction*>();
    // Only actions that were enabled are remembered. One that was off before, such as Undo without
    // a step to take back, therefore stays off afterwards.
    QList<QAction*> enabled;
    for (QAction* action : actions)
        // The toolbar's own widgets (batch progress bar, spacers) keep their state: the disabled
        // toolbar covers them, and re-enabling their actions would enable them.
        if (action->isEnabled() && !qobject_cast<QWidgetAction*>(action)) {
            enabled << action;
            action->setEnabled(false);
        }
    ctrlOShortcut->setEnabled(false);
    disableTools();
    setDocksEnabled(false);
    ui->imageArea->setDragDropEnabled(false);
    // A stroke on the canvas would change the masks the job reads.
    bool const canvasEnabled = ui->imageArea->isEnabled();
    ui->imageArea->setEnabled(false);
    busyDialog->show(title, delayed);
    bool const result = separateThread(job);
    busyDialog->close();
    // The canvas returns to the state it had, which may be disabled.
    ui->imageArea->setEnabled(canvasEnabled);
    // The docks are not remembered as the canvas is: they are enabled after each job, whatever
    // they were before.
    setDocksEnabled(true);
    for (QAction* action : enabled)
        action->setEnabled(true);
    // Done after the actions are back, because the shortcut follows the New action: if New was
    // disabled before the job, Ctrl+O stays off too.
    ctrlOShortcut->setEnabled(ui->actionNew->isEnabled());
    enableTools();
    return result;
}

void MainWindow::on_actionMonitorColorProfile_triggered(bool checked)
{
    if (checked) {
        // The stored choice is used only if it names a file that still exists; the file may have
        // gone since the menu was built. Otherwise the system's profile takes its place and the
        // setting follows.
        if (defaultMonitorProfileEnabled || monitorProfilePath.isNull() || !QFile::exists(monitorProfilePath)) {
            defaultMonitorProfileEnabled = true;
            selectedMonitorProfile = IccProfile::systemMonitorProfile_;
            WindowSettings::defaultMonitorProfileEnabled.setValue(true);
        }
        // Checking the item does not trigger it, so the profile still has to be applied by the
        // next call.
        setCheckedMonitorProfile(selectedMonitorProfile.path);
        setMonitorProfile(selectedMonitorProfile);
    } else {
        // Switched off, the monitor is treated as sRGB. selectedMonitorProfile and the stored path
        // stay untouched, so switching on again brings the same profile back.
        ui->actionMonitorColorProfile->setToolTip(tr("Monitor color profile") + "\n" + tr("Disabled"));
        ::setMonitorProfile(IccProfile::sRGB());
        if (image) {
            // The image transform depends on the monitor profile as well, so it is renewed after
            // that one is set and before the canvas is redrawn.
            setIccImageTransform(image->iccProfile);
            ui->imageArea->updateImage();
        }
        uncheckedMonitorProfiles();
    }
    WindowSettings::monitorProfileEnabled.setValue(checked);
}

void MainWindow::setMonitorProfile(IccProfile const& profile)
{
    // Choosing a profile in the menu also turns the button on. This does not emit triggered, so
    // the slot that calls this method is not entered again.
    ui->actionMonitorColorProfile->setChecked(true);
    selectedMonitorProfile = profile;
    ::setMonitorProfile(profile);
    if (image) {
        setIccImageTransform(image->iccProfile);
        ui->imageArea->updateImage();
    }
    // The system profile is recognised by its path, so an entry from the list that has the same
    // path counts as "From system" too.
    bool const system = profile.path == IccProfile::systemMonitorProfile_.path;
    ui->actionMonitorColorProfile->setToolTip(
        tr("Monitor color profile") + "\n" + (system ? tr("From system: %1").arg(profile.name) : profile.name));
    defaultMonitorProfileEnabled = system;
    // No path is kept for the system's profile: the choice is to follow the system, not the file
    // it names today.
    monitorProfilePath = system ? QString() : profile.path;
    WindowSettings::defaultMonitorProfileEnabled.setValue(defaultMonitorProfileEnabled);
    WindowSettings::monitorProfilePath.setValue(monitorProfilePath.isNull() ? QString("") : monitorProfilePath);
}

// Relies on defaultMonitorProfileEnabled being up to date: when it is set, the path is ignored and
// the first entry is checked.
void MainWindow::setCheckedMonitorProfile(QString const& path)
{
    QList<QAction*> const items = monitorProfileMenu->actions();
    if (defaultMonitorProfileEnabled) {
        items.first()->setChecked(true);
        return;
    }
    // Starts at 1, as entry 0 is the system's. If no entry has the path, the check mark stays
    // where it is.
    for (int i = 1; i < items.size(); ++i)
        if (items[i]->data().toString() == path) {
            items[i]->setChecked(true);
            return;
        }
}

void MainWindow::uncheckedMonitorProfiles()
{
    for (QAction* item : monitorProfileMenu->actions()) {
        // An exclusive group keeps its checked item; leave the group for the moment.
        QActionGroup* group = item->actionGroup();
        if (group)
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        item->setChecked(false);
        // Exclusive again at once, so that the next choice from the menu leaves just one item
        // checked.
        if (group)
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
}

void MainWindow::setImageProfile(IccProfile const& profile)
{
    if (!image)
        return;
    // Another profile changes the picture and is saved with it: closing asks first.
    if (profile.name != image->iccProfile.name || profile.data != image->iccProfile.data) {
        // Name and data are both compared, so choosing the profile already in use sets neither
        // flag, while one with the same name and other data counts as a change.
        imageModified = true;
        projectModified = true;
    }
    // The image gets its profile before the transform and the redraw, since the monitor setters
    // later rebuild the transform from image->iccProfile.
    image->setIccProfile(profile);
    setIccImageTransform(profile);
    ui->imageArea->updateImage();
}

void MainWindow::changeColorStyle()
{
    // Swaps two palettes: 0 becomes 1, and 1 becomes (1 + 1) % 2 = 0. Only the setting is written
    // here.
    ProgramSettings::palette.setValue((ProgramSettings::palette.value() + 1) % 2);
}

void MainWindow::on_actionInfo_triggered()
{
    aboutDialog->showModal();
}

void MainWindow::on_actionProgramOptions_triggered()
{
    programOptionsDialog->showModal();
}
