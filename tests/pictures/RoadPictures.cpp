// The main window along the road of a picture: empty, a generated series merged, brighter,
// with a mask stroke, the project reopened in a new window, and rotated.

#include "pictures/PictureSupport.h"

#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/RoadSupport.h"
#include "Editor/ImageArea.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "HDR-Engine/HDRImage.h"
#include "Imaging/IccProfile.h"
#include "Panels/MasksPanel.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The condition is tested before any event is processed, so a state already reached returns at
// once. Events run between tests, which lets queued work finish and timers such as the Accepter's
// fire.
bool waitFor(std::function<bool()> const& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Answers "No" to a question that opens while it lives and says so.
class Refuser {
public:
    // A modal question would hold frame->close() in its event loop for good. The timer fires
    // inside that loop and clicks the answer; the message on stderr tells that the question came
    // up.
    Refuser()
    {
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                if (auto* no = modal->findChild<QPushButton*>("noButton"); no && no->isVisible()) {
                    std::fprintf(stderr, "road pictures: unexpected question on closing\n");
                    no->click();
                }
        });
        timer.start(50);
    }

private:
    // Destroyed with the object, which ends the polling, so the scope of the Refuser decides how
    // long questions are answered.
    QTimer timer;
};

// Accepts every option dialog that opens while it lives.
class Accepter {
public:
    // Works like the Refuser, from within the dialog's own event loop. It confirms any modal
    // widget with a visible "okButton", so keep its scope to the step that expects one.
    Accepter()
    {
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                if (auto* ok = modal->findChild<QPushButton*>("okButton"); ok && ok->isVisible())
                    ok->click();
        });
        timer.start(50);
    }

private:
    QTimer timer;
};

// button is the one that changed and buttons are those held after the event: a press has left in
// both, a drag only in buttons, a release only in button. The real cursor moves too, so code that
// asks for its position agrees with the event.
void mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// dir is declared before window and so is destroyed after it. It also outlives the first window,
// which lets the second one reopen the project saved there.
struct RoadWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QWidget* frame = nullptr;

    void open()
    {
        window = std::make_unique<MainWindow>(nullptr);
        // Replaces the save dialog with a fixed path, so that saving the project does not stop to
        // ask.
        window->fileDialogs.saveFileName = [this](QWidget*, QString const&, QString const&, QString const&, QString*) {
            return dir.filePath("road.obxx");
        };
        window->show();
        frame = MainWindow::instance();
        frame->showNormal();
        frame->setGeometry(40, 30, 1500, 920);
        settle(400);
    }

    // The small picture zoomed in, so that people see it.
    void zoom()
    {
        window->form()->actionZoomIn->trigger();
        window->form()->actionZoomIn->trigger();
        settle(300);
    }

    // Presses the Brightness slider at fraction of its width (of the picture or of the current mask).
    void slide(double fraction)
    {
        Slider* slider
            = window->form()->basicPanel->findChild<ParameterLCHControlEx*>("brightness")->findChild<Slider*>("slider");
        // A fraction of 0.8 on a slider 200 wide presses at x = 160. Keep it below 1, since the
        // width itself lies just outside the widget.
        const QPoint knob(int(slider->width() * fraction), slider->height() / 2);
        mouse(slider, QEvent::MouseButtonPress, knob, Qt::LeftButton, Qt::LeftButton);
        mouse(slider, QEvent::MouseButtonRelease, knob, Qt::LeftButton, Qt::NoButton);
    }

    // Returns false so that run() can report and leave in one statement.
    bool failed(char const* step)
    {
        std::fprintf(stderr, "road pictures: %s failed; the later steps are left out\n", step);
        return false;
    }

    // Each step builds on the state the previous one left, so the first failure ends the road.
    // Work that goes on after a trigger is awaited through the visible state of the window, not by
    // a fixed pause.
    bool run()
    {
        open();
        save(frame, "road-1-empty");

        const QStringList series = Road::writeSeries(dir.filePath("series"));
        {
            // Lives only while the series is loaded, so that later dialogs are not confirmed
            // unseen.
            Accepter accepter;
            window->dropFiles(series);
            if (!waitFor([this] { return window->document() != nullptr; }, 60000))
                return failed("creating the picture");
        }
        settle(400);
        zoom();
        save(frame, "road-2-series-merged");

        slide(0.8);
        settle(400);
        save(frame, "road-3-brighter");

        window->form()->masksPanel->findChild<QToolButton*>("newButton")->click();
        // The click toggles, so it is made only when the brush is off; otherwise it would put the
        // brush away.
        if (auto* brush = window->form()->masksPanel->findChild<QToolButton*>("brushButton"); !brush->isChecked())
            brush->click();
        QWidget* canvas = window->form()->imageArea;
        const QPoint middle = canvas->rect().center();
        mouse(canvas, QEvent::MouseMove, middle - QPoint(120, 0), Qt::NoButton, Qt::NoButton);
        mouse(canvas, QEvent::MouseButtonPress, middle - QPoint(120, 0), Qt::LeftButton, Qt::LeftButton);
        // 24 moves of 10 pixels, slanting from (-110, -27) to (120, 30) around the middle, as the
        // integer division cuts -27.5 to -27. The release below repeats the last point, so it adds
        // no jump.
        for (int i = -110; i <= 120; i += 10)
            mouse(canvas, QEvent::MouseMove, middle + QPoint(i, i / 4), Qt::NoButton, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, middle + QPoint(120, 30), Qt::LeftButton, Qt::NoButton);
        slide(0.15); // the mask's own Brightness: the stroke darkens the picture
        settle(400);
        save(frame, "road-4-mask-stroke");

        window->form()->actionSaveProject->trigger();
        if (!waitFor([this] { return !window->projectIsModified(); }, 30000))
            return failed("saving the project");
        {
            Refuser refuser;
            frame->close(); // a saved project: nothing to ask
        }
        // The old window goes completely, pending events included, before open() builds the next
        // one and fetches frame anew.
        window.reset();
        settle();

        open();
        window->dropFiles({ dir.filePath("road.obxx") });
        if (!waitFor([this] { return window->document() != nullptr; }, 30000))
            return failed("reopening the project");
        settle(400);
        zoom();
        save(frame, "road-5-project-reopened");

        window->form()->actionRotateLeft->trigger();
        // A quarter turn swaps the sides, so the width reaching the series' height tells that the
        // rotation is done. This needs a picture that is not square.
        if (!waitFor([this] { return window->document()->width() == Road::height; }, 30000))
            return failed("rotating");
        settle(400);
        save(frame, "road-6-rotated-left");
        return true;
    }

    // Members are destroyed after this body, so the window closes and its remaining events run
    // while the temporary folder still exists.
    ~RoadWindow()
    {
        window.reset();
        settle();
    }
};

void roadPictures()
{
    IccProfile::readSystemProfiles();
    Settings::remove("LoaderDialog"); // full size, whatever other pictures left there
    RoadWindow road;
    road.run();
}

// Sets run in the order of their names, which puts this one after "Panels" and "Parameters".
PictureSet const set("Window road", roadPictures);

} // namespace
