#pragma once

// The program's application object. Files opened from the desktop arrive on the command
// line (the desktop entry's %F), handed over to the running instance.

#include <QApplication>

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
};
