/*
 * A timer of interval zero polls for the active modal widget whenever an event loop runs, the
 * nested one of a dialog's exec() included. A poll first deals with a dialog left to close by
 * itself, then with a custom answer in progress; either holds back the queue. Otherwise it takes
 * the oldest expectation and answers the dialog with it. Problems are reported as GoogleTest
 * failures and the dialog is asked to close, so that the test can go on.
 */
#include "common/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

ModalAnswerer::ModalAnswerer()
{
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start();
}

ModalAnswerer::~ModalAnswerer()
{
    EXPECT_TRUE(expected.empty()) << expected.size() << " expected modal dialog(s) never appeared";
}

void ModalAnswerer::expectClick(QString const& buttonName)
{
    expected.push_back({ false, buttonName, nullptr });
}

void ModalAnswerer::expectEscape()
{
    expected.push_back({ true, QString(), nullptr });
}

void ModalAnswerer::expect(std::function<void(QWidget*)> answer)
{
    expected.push_back({ false, QString(), std::move(answer) });
}

void ModalAnswerer::expectToCloseByItself(int timeout)
{
    expected.push_back({ false, QString(), nullptr, timeout });
}

bool ModalAnswerer::waitForClosing(QWidget* modal)
{
    // The QPointer turns null when the dialog is deleted; a hidden one counts as closed too.
    // Returning false lets the same poll go on to the next dialog.
    if (!unanswered || !unanswered->isVisible()) {
        unanswered = nullptr;
        return false;
    }
    if (modal && modal->isVisible() && modal != unanswered) {
        ADD_FAILURE() << "a modal dialog opened over one that should have closed by itself";
        modal->close();
    } else if (unansweredSince.elapsed() > unansweredTimeout) {
        ADD_FAILURE() << "a modal dialog that should have closed by itself stayed open";
    } else {
        return true;
    }
    unanswered->close();
    unanswered = nullptr;
    return true;
}

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (waitForClosing(modal))
        return;
    if (!modal || !modal->isVisible())
        return;
    // A custom answer may wait for events: the dialog it answers is not a new one, and no
    // other may open meanwhile.
    if (answering) {
        if (modal != answering) {
            ADD_FAILURE() << "a modal dialog opened under the one being answered";
            modal->close();
        }
        return;
    }
    QStringList labels;
    for (QLabel* label : modal->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            labels << label->text();
    // Recorded before the queue is looked at, so an unexpected dialog counts in texts() and
    // answered() as well.
    texts_ << labels.join('\n');
    ++answered_;
    if (expected.empty()) {
        ADD_FAILURE() << "unexpected modal dialog: " << labels.join(" | ").toStdString();
        modal->close();
        return;
    }
    // Copied and popped before it is used: a custom answer may add expectations or run events
    // while it works, and a reference to the front would not survive the pop.
    Answer const answer = expected.front();
    expected.pop_front();
    if (answer.closesWithin >= 0) {
        unanswered = modal;
        unansweredTimeout = answer.closesWithin;
        unansweredSince.start();
        return;
    }
    if (answer.custom) {
        answering = modal;
        // This timer does not fire again while its own slot runs: another one watches
        // for dialogs opening under the one being answered.
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, &ModalAnswerer::poll);
        watch.start();
        answer.custom(modal);
        // Cleared only after the answer returns, so that the next poll takes up the queue again.
        answering = nullptr;
        return;
    }
    if (answer.escape) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &press);
        return;
    }
    auto* button = modal->findChild<QAbstractButton*>(answer.button);
    if (!button || !button->isVisible() || !button->isEnabled()) {
        ADD_FAILURE() << "no usable button " << answer.button.toStdString() << " in modal dialog";
        modal->close();
        return;
    }
    button->click();
}
