// The option dialogs are built once and shown again for every save, load or batch: each
// showing starts with OK as the default button, whatever button closed the one before.
#include "Dialogs/BatchProcessDialog.h"
#include "Dialogs/LoaderDialog.h"
#include "Dialogs/SaveJpegDialog.h"
#include "Dialogs/SaveTiffDialog.h"

#include "Dialogs/BatchTestFiles.h"
#include "common/ModalAnswerer.h"

#include "Core/Dispatcher.h"
#include "Dialogs/BatchSeries.h"
#include "Imaging/IccProfile.h"
#include "Presets/Preset.h"
#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Waits until the shown dialog holds the keyboard focus. The offscreen platform keeps its
// focus window across a hiding, so the activation a window manager makes when the dialog
// shows again is made here.
bool activate(QWidget* modal)
{
    if (!QTest::qWaitForWindowActive(modal))
        return false;
    if (!modal->isActiveWindow())
        QApplication::setActiveWindow(modal);
    return QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; });
}

// Cancel clicked with the mouse, then Return in the next showing: OK is pressed (Cancel kept
// the default and Return cancelled without a word). show shows the dialog as its owner does;
// the results of both showings are returned.
std::pair<int, int> cancelThenReturn(std::function<int()> const& show)
{
    QString focus;
    ModalAnswerer answerer;
    answerer.expect([](QWidget* modal) {
        ASSERT_TRUE(activate(modal));
        auto* d = static_cast<FramelessDialog*>(modal);
        EXPECT_TRUE(d->okButton()->isDefault());
        QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
        // The click gave Cancel the focus, as a click does.
        EXPECT_EQ(modal->focusWidget(), d->cancelButton());
    });
    answerer.expect([&focus](QWidget* modal) {
        auto* d = static_cast<FramelessDialog*>(modal);
        if (!activate(modal)) {
            ADD_FAILURE() << "the dialog never took the focus";
            d->cancelButton()->click();
            return;
        }
        EXPECT_TRUE(d->okButton()->isDefault());
        EXPECT_FALSE(d->cancelButton()->isDefault());
        focus = QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (modal->isVisible())
            d->cancelButton()->click();
    });
    int const first = show();
    int const second = show();
    EXPECT_EQ(focus, "okButton");
    return { first, second };
}

template <class Dialog> void saveOptionsCancelThenReturn()
{
    Dialog dialog(nullptr);
    EXPECT_EQ(cancelThenReturn([&] { return dialog.showModal(); }), std::make_pair(0, 1));
}

} // namespace

TEST(SaveOptionsDialogs, OkIsTheDefaultAtEveryShowing)
{
    Settings::remove("TiffDialog");
    Settings::remove("JpegDialog");
    {
        SCOPED_TRACE("TIFF");
        saveOptionsCancelThenReturn<SaveTiffDialog>();
    }
    {
        SCOPED_TRACE("JPEG");
        saveOptionsCancelThenReturn<SaveJpegDialog>();
    }
}

TEST(OptionDialogs, LoadOptionsStartWithOkAsTheDefault)
{
    IccProfile::readSystemProfiles();
    Settings::remove("LoaderDialog");
    LoaderDialog dialog(nullptr, "Load images");
    EXPECT_EQ(cancelThenReturn([&] { return dialog.showModal(true, false, false); }), std::make_pair(0, 1));
}

// Start is the batch dialog's OK: Return in the next showing starts the run (which the
// semi-automatic question declines here, so that nothing runs).
TEST(OptionDialogs, BatchDialogStartsWithStartAsTheDefault)
{
    Dispatcher::instance();
    IccProfile::readSystemProfiles();
    Settings::remove("BatchProcess");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(BatchTest::writeSeries(dir.path(), 1, 3, "jpg").size(), 3);
    float progress = 0.0f;
    BatchProcessDialog dialog(nullptr, &progress);
    dialog.findChild<QLineEdit*>("sourceDirectory")->setText(dir.path());
    dialog.findChild<QComboBox*>("sourceImageFormat")->setCurrentIndex(BatchSeries::SourceJpeg);
    dialog.findChild<QComboBox*>("exposuresNumber")->setCurrentIndex(3);
    dialog.findChild<QRadioButton*>("semiAutomaticMode")->setChecked(true);
    int starts = 0;
    QObject::connect(&dialog, &BatchProcessDialog::initializeSemiAutomaticMode, [&] {
        ++starts;
        return false;
    });
    auto const preset = std::make_shared<Preset>("Current");
    cancelThenReturn([&] { return dialog.showModal(preset); });
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(dialog.isRunning());
}
