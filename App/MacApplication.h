#pragma once

// The application object: files opened from the desktop arrive as file-open events and are
// delivered in one batch from the event loop.

#include <QApplication>
#include <QStringList>

#include <functional>

class MacApplication : public QApplication {
    Q_OBJECT

public:
    MacApplication(int& argc, char** argv);
    ~MacApplication() override;

    static std::function<void(QStringList const&)> dropFiles;

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    QStringList pendingFiles;
    int timerId = 0;
};
