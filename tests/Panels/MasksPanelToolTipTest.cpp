// Pointing at any button of the masks panel shows what it does, the commands and tools with
// their keys, as the window's toolbar does; only the disabled separators say nothing.

#include "Panels/MasksPanel.h"

#include "HDR-Engine/HDRImageTestSupport.h"
#include "Widgets/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QListWidget>
#include <QMap>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// The tool tip shown when the pointer rests on the widget, or an empty text when none shows.
QString shownToolTip(QWidget* widget)
{
    QPoint const at = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return event.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST(MasksPanelToolTip, EveryButtonSaysWhatItDoes)
{
    Settings::setValue("MasksPanel/maskVisible", true);
    Settings::setValue("MasksPanel/maskColor", 1);
    QMap<QString, QString> const panelTips {
        { "newButton", "New mask [M]" },
        { "duplicateButton", "Duplicate mask [D]" },
        { "invertButton", "Invert mask [I]" },
        { "clearButton", "Clear mask [Alt+C]" },
        { "removeButton", "Remove mask [Alt+D]" },
        { "masksVisible", "Show overlay [S]" },
        { "brushButton", "Brush [B]" },
        { "fillButton", "Fill [F]" },
        { "linearGradientButton", "Linear gradient [L]" },
        { "radialGradientButton", "Radial gradient [R]" },
        { "opacityButton", "Tools opacity [1]-[0]" },
        { "autoButton", "Auto mask [A]" },
    };
    QMap<QString, QString> const rowTips { { "opacityButton", "Opacity" }, { "maskEnabled", "Enabled" } };

    MasksPanel panel;
    auto preset = std::make_shared<Preset>("Test");
    preset->masks.push_back(std::make_shared<MaskPreset>("Sky", 1, 1));
    panel.setPreset(preset, false, false);
    panel.setImage(HDRImageTest::syntheticImage(40, 30));
    panel.resize(300, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    // Without a mask row current most of the tools are disabled: their tips show all the same.
    for (int current : { 0, 1 }) {
        SCOPED_TRACE(current == 0 ? "base image" : "mask");
        panel.list()->setCurrentRow(current);
        int seen = 0;
        for (QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
            QString const name = button->objectName();
            if (name.startsWith("separatorButton")) {
                EXPECT_FALSE(button->isEnabled()) << qPrintable(name);
                continue;
            }
            bool const inRow = button->parentWidget()->objectName() == "MaskPanel";
            QMap<QString, QString> const& tips = inRow ? rowTips : panelTips;
            ASSERT_TRUE(tips.contains(name)) << "a button nobody expected: " << qPrintable(name);
            EXPECT_EQ(shownToolTip(button).toStdString(), tips.value(name).toStdString()) << qPrintable(name);
            seen += inRow ? 0 : 1;
        }
        EXPECT_EQ(seen, panelTips.size());
    }
    QToolTip::hideText();
}

} // namespace
