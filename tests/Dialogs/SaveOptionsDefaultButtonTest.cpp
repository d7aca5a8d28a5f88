// The save options dialogs are built once and shown for every save: each showing starts
// with OK as the default button, whatever button closed the one before.
#include "Dialogs/SaveJpegDialog.h"
#include "Dialogs/SaveTiffDialog.h"

#include "common/ModalAnswerer.h"

#include "Widgets/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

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

// Cancel clicked with the mouse, then Return in the next showing: the save goes ahead
// (Cancel kept the default and Return cancelled the save without a word).
template <class Dialog> void cancelThenReturn()
{
    Dialog dialog(nullptr);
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
    EXPECT_EQ(dialog.showModal(), 0);
    EXPECT_EQ(dialog.showModal(), 1) << "Return went to " << focus.toStdString();
}

} // namespace

TEST(SaveOptionsDialogs, OkIsTheDefaultAtEveryShowing)
{
    Settings::remove("TiffDialog");
    Settings::remove("JpegDialog");
    {
        SCOPED_TRACE("TIFF");
        cancelThenReturn<SaveTiffDialog>();
    }
    {
        SCOPED_TRACE("JPEG");
        cancelThenReturn<SaveJpegDialog>();
    }
}
