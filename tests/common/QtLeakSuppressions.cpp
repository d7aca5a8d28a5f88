// LeakSanitizer: Qt's offscreen platform plugin leaks its screen and cursor objects
// (a cycle created by QApplication itself, also in an empty program), which would fail
// every test program, benchmark and fuzz run, test discovery included; fontconfig keeps
// what it allocated for the first text laid out until the end.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QPlatformCursor::QPlatformCursor\n"
           "leak:libfontconfig.so\n";
}
