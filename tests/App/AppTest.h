#pragma once

#include "Core/Dispatcher.h"
#include "Imaging/IccProfile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

// Base of the App fixtures: the dispatcher and the system colour profiles are set up once per suite.
class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dispatcher::instance();
        IccProfile::readSystemProfiles(0, 0, 0);
    }

    // Until the shown window frame is on screen and the active window.
    static void waitActive(QWidget* frame)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        QApplication::setActiveWindow(frame);
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
};
