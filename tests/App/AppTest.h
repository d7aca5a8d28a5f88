#pragma once

#include "Core/Dispatcher.h"
#include "Imaging/IccProfile.h"

#include <gtest/gtest.h>

// Base of the App fixtures: the dispatcher and the system colour profiles are set up once per suite.
class AppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dispatcher::instance();
        IccProfile::readSystemProfiles(0, 0, 0);
    }
};
