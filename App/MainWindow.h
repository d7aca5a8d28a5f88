#pragma once

// The application window: the document, its canvas and panels, the dialogs, the job thread
// and the working folder. Shown inside its frame window. The editing of the picture (the
// preset being edited, previews, histograms) is its EditingSession's.

#include "App/CommandLine.h"
#include "Imaging/IccProfile.h"
#include "Presets/MaskPreset.h"
#include "Presets/Preset.h"
#include "Widgets/SeparateThread.h"
#include "Widgets/StyledWindow.h"

#include <QColor>
#include <QMainWindow>
#include <QPointF>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class AboutDialog;

class BatchProcessDialog;
class BusyDialog;
class EditingSession;
class HDREngine;
class HDRImage;
class ImageLoader;
class LoaderDialog;
class ProgramOptionsDialog;
class ProgressDialog;
class QNetworkReply;
class QProgressBar;
class QShortcut;
class QTimer;
class QToolButton;
class SaveJpegDialog;
class SaveTiffDialog;
class StatusBarPanel;
namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void show();
    static QWidget* instance() { return instance_; }

    // The line of the picture shown (or the program's own line until the first show performs it).
    void setCommandLine(CommandLine const& line);
    // Raises the window and performs a handed-over line once the window is idle (at once when
    // it is): its files replace the picture after the save question, and the line then belongs
    // to the new picture.
    void performCommandLine(CommandLine const& line);
    void processingCommandLine();
    // A modal dialog, a file dialog, a question, a job or a batch run is open, or a mouse button is
    // held: hand-overs and drops wait.
    bool isBusy() const;
    // Hand-overs or drops are waiting for the window to be idle.
    bool hasWaitingWork() const { return !waitingWork.empty(); }

    // line: the handed-over line the files came from; it then belongs to the new picture.
    void loadImages(QStringList files, CommandLine const* line = nullptr);
    void loadProject(QString path, CommandLine const* line = nullptr);
    void saveProject(QString const& path);
    // Offers to save the picture before an operation named by title drops it; false stops that operation.
    bool checkSave(QString const& title);

    void resetLayout();
    // What a show starts after the layout: the update check (first show only) and the
    // pending command line (every show). Tests replace them to watch the calls.
    struct ShowWork {
        std::function<void()> updateCheck;
        std::function<void()> commandLine;
    };
    ShowWork showWork { [this] { toDownloadVersionFile(); }, [this] { processingCommandLine(); } };

    // Shows image as the document (a newly created or opened picture).
    void setImage(std::shared_ptr<HDRImage> const& hdrImage);
    void closeImage();

    void disableImageTools();
    void enableImageTools();
    void disableTools();
    void enableTools();

    // Runs job on the job thread behind the busy dialog, with the toolbar, the docks and the
    // canvas disabled until it returns.
    bool runJob(QString const& title, bool delayed, std::function<bool()> const& job);

    void setMonitorProfile(IccProfile const& profile);
    void setCheckedMonitorProfile(QString const& path);
    void uncheckedMonitorProfiles();
    void setImageProfile(IccProfile const& profile);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The file dialogs the window asks through (Qt's static QFileDialog functions); tests replace them.
    struct FileDialogs {
        std::function<QStringList(QWidget*, QString const&, QString const&, QString const&, QString*)> openFileNames;
        std::function<QString(QWidget*, QString const&, QString const&, QString const&, QString*)> openFileName;
        std::function<QString(QWidget*, QString const&, QString const&, QString const&, QString*)> saveFileName;
    };
    FileDialogs fileDialogs;
    // Called on the job thread when an editor export or a turn starts (false) and when its work is
    // done (true); tests hold the job there.
    std::function<void(bool done)> geometryJobProbe;
    // Called by saveProject with the file's path once the mask tools are finished, before the
    // picture is written; tests see the picture as the save finds it.
    std::function<void(QString const& path)> projectSaveProbe;

    Ui::MainWindow* form() const { return ui; }
    QProgressBar* batchProgress() const { return batchProgressBar; }
    QMenu* monitorMenu() const { return monitorProfileMenu; }
    QMenu* imageMenu() const { return imageProfileMenu; }
    QAction* systemProfileItem() const { return systemProfileAction; }
    QToolButton* neutralButton() const { return showNeutralButton; }
    QShortcut* openShortcut() const { return ctrlOShortcut; }
    std::shared_ptr<HDRImage> const& document() const { return image; }
    std::shared_ptr<HDRImage> const& preview() const;
    PresetPtr const& preset() const;
    EditingSession* editing() const { return session; }
    CommandLine const& line() const { return commandLine; }
    bool imageIsModified() const { return imageModified; }
    bool projectIsModified() const { return projectModified; }
    // Marks the picture as saved (or not) as an image and as a project.
    void setModified(bool imageChanged, bool projectChanged)
    {
        imageModified = imageChanged;
        projectModified = projectChanged;
    }
    QString workingFolder() const { return workingDir.path(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    void dropFiles(QStringList files);
    bool progressDialogCancel();
    void scaleFactorChanged(float scale);
    void currentColorChanged(QColor color, bool valid);

private slots:
    void on_actionNew_triggered();
    void on_actionSave_triggered();
    void on_actionSaveAs_triggered();
    void on_actionUndo_triggered();
    void on_actionRedo_triggered();
    void on_actionExternalEditor_triggered();
    void on_actionExternalEditorPath_triggered();
    void on_actionBatchProcess_triggered();
    void on_actionInfo_triggered();
    void on_actionLayout_triggered();
    void on_actionRotateLeft_triggered();
    void on_actionRotateRight_triggered();
    void on_actionFlipHorizontal_triggered();
    void on_actionFlipVertical_triggered();
    void on_actionOpenProject_triggered();
    void on_actionSaveProject_triggered();
    void on_actionSaveProjectAs_triggered();
    void on_actionMonitorColorProfile_triggered(bool checked);
    void on_actionNextSeriesImage_triggered();
    void on_actionStopBatchProcess_triggered();
    void on_actionProgramOptions_triggered();

    void changeColorStyle();

    void hdrEngineCreateHDRImageCompleted(bool success);
    void hdrEngineAlignSourceImagesCompleted(bool success);
    void hdrEngineMergeSourceImagesCompleted();
    void loaderProcessCompleted(bool success);

    void historyItemsChanged(int size, int selected);

    bool initializeSemiAutomaticMode();
    void batchProcessStarted();
    void batchProcessCanceled();
    void batchProcessCompleted(int processed, int errors);
    void batchProcessProgressChanged(int value, int maximum);
    void batchLoadingImages();
    void batchAlignImages();
    void batchMergingImages();
    void batchToneMapping();
    void batchProcessedImage();
    bool batchProgressDialogCancel();
    void batchStage(QString const& text);
    void batchEnded();

    void posChanged();

    void savingCompleted(bool success, QString const& errorText);
    void windowShown();
    void toDownloadVersionFile();
    void downloadVersionFileFinished(QNetworkReply* reply);

private:
    void performLine(CommandLine const& line);
    // The save dialog's name made complete by completed (a suffix added); a file of the completed
    // name, which the dialog did not ask about, is replaced only when the user agrees, and No
    // returns to the dialog. Empty when cancelled.
    QString askSaveName(QString proposal, QString const& filters, QString* filter,
        std::function<QString(QString const&)> const& completed);
    void openFiles(QStringList const& files, CommandLine const* line);
    // Makes line (or no line) the line of the picture about to be loaded.
    void takeLine(CommandLine const* line);
    // Forgets the line of a load that gave no picture.
    void forgetLine();
    void whenIdle(std::function<void()> work);
    void performWaitingWork();
    template <typename Dialog, typename... Arguments> auto askFileDialog(Dialog const& dialog, Arguments&&... arguments)
    {
        ++askingFileDialogs;
        auto const answer = dialog(std::forward<Arguments>(arguments)...);
        --askingFileDialogs;
        return answer;
    }
    void createImageLoader();
    void createThumbnail();
    void showImage();
    // Binds the canvas and the panels to the editing session.
    void connectEditing();
    void setDefaultLayout();
    void setDefaultSize();
    void restoreLayout();
    void setIcons();
    void setToolTips();
    void addSpacers();
    void createMenus();
    void createImageProfileMenu();
    // Makes profile the picture's embedded one: the first item of the image profile menu, checked.
    void showEmbeddedProfile(IccProfile const& profile);
    void createBackgroundMenu();
    void createMonitorProfileMenu();
    void setPopupModes();
    void connectSignals();
    void setDocksEnabled(bool enabled);
    void redrawCanvas();
    void turnImage(QString const& text, void (HDRImage::*operation)());
    // A copy of the adjustments a save writes; a preset or history row still hovered is only
    // a preview, and the picture returns to the adjustments first.
    PresetPtr adjustmentsToSave();

    static QWidget* instance_;

    StyledWindow styledWindow;
    QProgressBar* batchProgressBar = nullptr;
    CommandLine commandLine;
    SeparateThread separateThread;
    QTemporaryDir workingDir;
    Ui::MainWindow* ui = nullptr;
    StatusBarPanel* statusBarPanel = nullptr;
    HDREngine* hdrEngine = nullptr;
    std::shared_ptr<HDRImage> image;
    EditingSession* session = nullptr;
    ImageLoader* imageLoader = nullptr;
    // Loaders given up while busy, until they are gone; the window waits for them when it goes.
    std::vector<std::future<void>> givenUpLoaders;
    LoaderDialog* loaderDialog = nullptr;
    SaveJpegDialog* saveJpegDialog = nullptr;
    SaveTiffDialog* saveTiffDialog = nullptr;
    ProgressDialog* progressDialog = nullptr;
    ProgressDialog* batchProgressDialog = nullptr;
    ProgramOptionsDialog* programOptionsDialog = nullptr;
    BusyDialog* busyDialog = nullptr;
    BatchProcessDialog* batchProcessDialog = nullptr;
    AboutDialog* aboutDialog = nullptr;
    QString imagesDirectory;
    QString destinationDirectory;
    QString projectDirectory;
    bool imageModified = true;
    bool projectModified = true;
    QString monitorProfilePath;
    bool defaultMonitorProfileEnabled = true;
    IccProfile selectedMonitorProfile;
    IccProfile embeddedProfile;
    QMenu* monitorProfileMenu = nullptr;
    QMenu* imageProfileMenu = nullptr;
    QByteArray maximizedState;
    QByteArray normalState;
    QToolButton* showNeutralButton = nullptr;
    bool resetLayoutOnExit = false;
    QAction* systemProfileAction = nullptr;
    bool noStoredNormalState = true;
    QShortcut* ctrlOShortcut = nullptr;
    // Layout and closing
    bool firstShowDone = false;
    // Set once a close has been accepted: the program is ending and shows no window again.
    bool closeAccepted = false;
    // Hand-overs and drops that arrived while the window was busy, and the timer that performs them.
    std::deque<std::function<void()>> waitingWork;
    QTimer* idleTimer = nullptr;
    int idleTicks = 0;
    int askingFileDialogs = 0;
};
