#pragma once

// A batch dialog shown once and closed with Escape, as the main window hands it the current
// settings, over an empty source folder in a private temporary folder.

#include "Core/Dispatcher.h"
#include "Dialogs/BatchProcessDialog.h"
#include "Imaging/IccProfile.h"
#include "Presets/Preset.h"
#include "Widgets/Settings.h"

#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class BatchDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dispatcher::instance();
        // The built-in profiles, as the program reads them at start-up.
        IccProfile::readSystemProfiles();
        Settings::remove("BatchProcess");
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("source");
        QDir().mkpath(source);
        dialog = std::make_unique<BatchProcessDialog>(nullptr, &progress);
        ModalAnswerer answerer;
        answerer.expectEscape();
        dialog->showModal(current);
    }

    void TearDown() override
    {
        dialog.reset();
        // Closures still queued for the dialog must find it gone without harm.
        QTest::qWait(20);
    }

    float progress = 0.0f;
    QTemporaryDir dir;
    QString source;
    std::shared_ptr<Preset> current = std::make_shared<Preset>("Current");
    std::unique_ptr<BatchProcessDialog> dialog;
};
