#include "Dialogs/UpdateDialog.h"

#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QTextBrowser>

TEST(UpdateDialog, ResultsOfTheThreeAnswersAndEscape)
{
    struct Case {
        char const* button; // "" for Escape
        int result;
    };
    Case const cases[] = { { "okButton", 4 }, { "noButton", 5 }, { "cancelButton", 6 }, { "", 0 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.button);
        UpdateDialog dialog("Ombrix Pro 2.1 is available.", nullptr);
        ModalAnswerer answerer;
        if (*c.button)
            answerer.expectClick(c.button);
        else
            answerer.expectEscape();
        EXPECT_EQ(dialog.showModal(), c.result);
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains("Update information"));
    }
}

// The reply comes from the network and is shown as it stands. As rich text, this reply showed
// "Version 2.1 get it" with a live link, and its image tag would have been loaded.
TEST(UpdateDialog, ReplyIsShownAsPlainText)
{
    QString const replies[] = {
        "Ombrix Pro 2.1\n\n- faster merging\n- new presets",
        "<h1>Version 2.1</h1><a href=\"https://example.org/x\">get it</a><img src=\"file:///etc/passwd\">",
        "<html><body><b>bold</b></body></html>",
    };
    for (QString const& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        UpdateDialog dialog(reply, nullptr);
        auto* browser = dialog.findChild<QTextBrowser*>("textBrowser");
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->toPlainText(), reply);
        EXPECT_FALSE(browser->toHtml().contains("<a href"));
        EXPECT_FALSE(browser->toHtml().contains("<img"));
        EXPECT_EQ(browser->textInteractionFlags(), Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        EXPECT_FALSE(browser->openExternalLinks());
    }
}
