#pragma once

// Answers modal dialogs and message boxes in tests. Each expected dialog is answered in
// order: when QApplication::activeModalWidget() appears, the texts of its labels are
// recorded and the named button is clicked (or Escape is pressed). A modal widget that
// was not expected fails the test and is closed; so does an expectation left unanswered
// when the answerer is destroyed.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;

class ModalAnswerer : public QObject {
public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    // Expect one more modal widget; answer it by clicking the button of that object name.
    void expectClick(QString const& buttonName);
    // Expect one more modal widget; answer it with the Escape key. When it is still open
    // afterwards (Escape refused), the next expectation answers it.
    void expectEscape();

    // Expect one more modal widget; answer it with answer, which must close it before it returns.
    void expect(std::function<void(QWidget* modal)> answer);
    // Expect one more modal widget and leave it unanswered: the program must close it within
    // timeout milliseconds and before another modal widget opens over it; else the test
    // fails and both are closed.
    void expectToCloseByItself(int timeout);

    // Label texts of every modal widget answered so far, joined per widget with "\n".
    QStringList const& texts() const { return texts_; }
    int answered() const { return answered_; }

private:
    void poll();

    struct Answer {
        bool escape;
        QString button;
        std::function<void(QWidget*)> custom;
        int closesWithin = -1; // milliseconds; -1: answered by the test
    };
    // True while the unanswered modal widget is still open.
    bool waitForClosing(QWidget* modal);
    std::deque<Answer> expected;
    QStringList texts_;
    int answered_ = 0;
    QPointer<QWidget> answering;
    QPointer<QWidget> unanswered;
    QElapsedTimer unansweredSince;
    int unansweredTimeout = 0;
    QTimer timer;
};
