/*
 * Passes the command line on to QApplication and adds nothing else.
 */
#include "App/Application.h"

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}
