#pragma once

// A seeded restless user of a real main window: clicks, drags and wheel steps on the canvas,
// the sliders, charts and curves; keys to the focused widget; preset hovers and choices; mask
// commands and strokes; undo, redo, turns; saves into its own folder; lines handed over
// through the single-instance guard at any moment; every dialog answered at random.
//
// After each step that leaves the window idle it checks what must always hold: no Qt
// warning, history and mask rows that agree with the document, one mask edited alike by the
// selected row, the canvas tools and the parameter panels, empty masks that change no pixel,
// saved pictures that open with the picture's size, saved projects that reopen with the
// rendered pixels of the picture before the save and of the picture shown, a canvas that a save, a
// reopen or a turn there and back does not change, and no file touched outside its own folder.
// A brush stroke across a selected mask changes the mask under its start, unless a stated reason stops it. Every widget
// it looks up by name must exist. The first broken rule ends the run.
//
// Steps, dialog answers and busy-time actions draw from three generators seeded from one
// seed, so a run replays from its seed. Each step is printed as it starts, so that even a
// crash shows the road that led to it. GUI thread only; one exerciser per process.

#include "HDR-Engine/HDRImage.h"
#include "Presets/Preset.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <random>
#include <vector>

class HDRImage;
class MainWindow;
class QAbstractButton;
class QWidget;
class QWindow;
class RunGuard;

class WindowExerciser : public QObject {
public:
    // folder: where the exerciser writes its inputs and where the window saves.
    WindowExerciser(quint64 seed, QString const& folder);
    ~WindowExerciser() override;

    // Runs up to steps steps or for seconds seconds, whichever ends first; false when a rule
    // broke (failure() says which and trail() how it came to that).
    bool run(int steps, int seconds);

    int stepsDone() const { return step; }
    QString const& failure() const { return failed; }
    QStringList const& trail() const { return log; }

private:
    using Random = std::mt19937_64;

    // --- Window life
    void openWindow();
    void closeWindow();
    QWidget* frame() const;

    // --- Steps
    void performStep();
    void stepCanvas();
    void stepPaint();
    // Readies a paint gesture for the stroke rule with the chosen tool; start moves onto the
    // picture when it is not there or the mask is full there.
    void readyStroke(QPoint& start, QAbstractButton* tool);
    void stepMaskCommand();
    void stepSlider();
    void stepChart(char const* type);
    void stepKey();
    void stepPresets();
    void stepHistory();
    void stepToolbar();
    void stepShortcutThenAct();
    void stepTurn();
    void stepSaveKeys();
    void stepOpen();
    void stepDrop();
    void stepPicture();
    void stepHandOver();
    void stepAnyWidget();
    void stepWindow();
    // Closes the window as the window manager does, sometimes while work runs.
    void stepClose();
    void stepWait();

    // --- Gestures through the window system, as a user's pointer moves
    void click(QWidget* widget, QPoint local, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void doubleClick(QWidget* widget, QPoint local);
    // midway, if given, runs with the button held, halfway along.
    // pressing runs on the start point just before the button goes down, after the events the
    // pointer's arrival let through (a file dropped earlier may have opened meanwhile).
    void drag(QWidget* widget, QPoint from, QPoint to, int moves, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier, std::function<void()> const& midway = {},
        std::function<void()> const& pressing = {});
    void hover(QWidget* widget, QPoint local);
    void wheel(QWidget* widget, QPoint local, int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void key(int key, Qt::KeyboardModifiers modifiers, bool press = true, bool release = true);
    void moveAway();
    QPoint anyPoint(Random& random, QWidget* widget) const;
    // Visible, not covered by a tab, inside the window.
    static bool reachable(QWidget* widget);
    template <class Type> std::vector<Type*> reachableOf(QWidget* root, char const* name = nullptr) const;
    // The child of parent named name; a missing one (a renamed widget) breaks a rule.
    template <class Type> Type* named(QObject* parent, char const* name);

    // --- Files the window is given
    // One of the inputs; only those that load while goodOnly is set.
    QStringList anyInput(Random& random);
    QStringList handOverWords(Random& random);
    void handOver(Random& random);
    QString newOutput(Random& random, QString const& suffix);

    // --- Dialogs, popups and busy times (a timer that never blocks: it posts every action)
    void tick();
    void answerModal(QWidget* modal);
    void answerPopup(QWidget* popup);
    void busyAction();
    void post(std::function<void()> action);

    // --- Waiting and checking (WindowExerciserChecks.cpp)
    // Every Qt warning is kept in warnings, except a few harmless ones.
    void installWarningRecorder();
    void removeWarningRecorder();
    bool idle() const;
    // Runs events until the window is idle (true) or limit ms pass (false).
    bool settle(int limit);
    void checkAll();
    void checkRows();
    // The selected row, the mask the canvas tools paint into and the preset the panels edit.
    void checkBinding(int slot, MaskPresetPtr const& live);
    // A mask with no coverage (not the selected one while it is not yet painted) changes no pixel.
    void checkEmptyMasks();
    // A brush stroke: what the mask held under its start before, or why it is not checked.
    struct StrokeWatch {
        int slot = 0;
        QPoint pixel;
        int before = 0;
    };
    StrokeWatch watchStroke(QPoint start);
    void checkStroke(StrokeWatch const& watch);
    void checkOutputs();
    // The canvas's own pixels while it shows the picture fitted and steadily (nothing pending,
    // held); a null image otherwise. The pointer first leaves the canvas, unless told to stay.
    QImage steadyCanvas(bool movePointer = true);
    // "" when the two canvases are equal, else how they differ.
    static QString canvasChange(QImage const& before, QImage const& after);
    void checkUntouched();
    void noteSize();
    void fail(QString const& text);
    void note(QString const& text);
    // The picture, its masks and history, for the log.
    QString state() const;

    struct FileState {
        qint64 size = -1;
        qint64 modified = 0;
        bool operator==(FileState const& o) const { return size == o.size && modified == o.modified; }
        bool operator!=(FileState const& o) const { return !(*this == o); }
    };
    // Where the program may write outside the exerciser's folder.
    QStringList ownPlaces() const;
    // Every file under root (recursively) except those under the skipped folders.
    static QHash<QString, FileState> listing(QString const& root, QStringList const& skipped, bool recursive);

    Random steps, answers, busy;
    quint64 const seed;
    QDir const root;
    QString const inputs, outputs;
    std::vector<QStringList> goodInputs, badInputs;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RunGuard> guard;
    QTimer driver;
    QElapsedTimer clock;
    QPointer<QWidget> answering;
    int answerIn = 0;
    int answerTries = 0;
    bool posted = false;
    int step = 0;
    int outputNumber = 0;
    bool goodOnly = false;
    QSet<int> heldKeys;
    QSet<QString> sizesSeen;
    QHash<QString, FileState> outputsBefore;
    QHash<QString, FileState> homeBefore;
    QHash<QString, FileState> currentBefore;
    QHash<QString, FileState> inputsBefore;
    // The picture as each project save found it, by file: the project reopens as this picture.
    struct SavedPicture {
        std::weak_ptr<HDRImage> document;
        std::shared_ptr<HDRImage> copy;
        // The canvas's scaled copy at the save (null when it shows the picture itself), its
        // factor, and the canvas's pixels when it was steady, with the step that saved.
        std::shared_ptr<HDRImage> shown;
        float scale = 1.0f;
        QImage canvas;
        HDRImage::MaskOverlay overlay;
        int step = 0;
    };
    QHash<QString, SavedPicture> savedPictures;
    QString failed;
    QStringList log;
    QStringList warnings;
};

template <class Type> Type* WindowExerciser::named(QObject* parent, char const* name)
{
    Type* child = parent ? parent->findChild<Type*>(QString(name)) : nullptr;
    if (!child)
        fail(QString("no %1 named \"%2\" in %3")
                 .arg(Type::staticMetaObject.className(), name, parent ? parent->objectName() : QString("nothing")));
    return child;
}

template <class Type> std::vector<Type*> WindowExerciser::reachableOf(QWidget* top, char const* name) const
{
    std::vector<Type*> found;
    if (!top)
        return found;
    for (Type* widget : top->findChildren<Type*>(name ? QString(name) : QString()))
        if (reachable(widget))
            found.push_back(widget);
    return found;
}
