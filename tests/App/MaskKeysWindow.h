#pragma once

// A shown main window with a synthetic picture, a first history row and the focus on the canvas:
// the start of the tests that edit masks through the window's keys and mouse.
#include "App/MainWindow.h"
#include "ui_MainWindow.h"

#include "App/AppTest.h"
#include "Editor/ImageArea.h"
#include "HDR-Engine/HDRImageTestSupport.h"
#include "Panels/HistoryPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <memory>

class MaskKeysWindow : public AppTest {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(nullptr);
        window->show();
        QWidget* frame = MainWindow::instance();
        ASSERT_NO_FATAL_FAILURE(waitActive(frame));
        window->setImage(HDRImageTest::syntheticImage(160, 120));
        ui()->historyPanel->addItem("Create image", nullptr, true, false);
        QApplication::processEvents();
        ui()->imageArea->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 5000));
    }
    void TearDown() override { window.reset(); }

    Ui::MainWindow* ui() const { return window->form(); }

    // Until no button shows a press: a click Qt delays after a key has come.
    static bool buttonsUp()
    {
        return QTest::qWaitFor(
            [] {
                for (QAbstractButton* b : MainWindow::instance()->findChildren<QAbstractButton*>())
                    if (b->isDown())
                        return false;
                return true;
            },
            5000);
    }

    std::unique_ptr<MainWindow> window;
};
