// LeakSanitizer: Qt's offscreen platform plugin leaks its screen and cursor objects
// (a cycle created by QApplication itself, also in an empty program), which would fail
// every test program and benchmark run, test discovery included.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QPlatformCursor::QPlatformCursor\n";
}
