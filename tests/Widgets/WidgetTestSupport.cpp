/*
 * Starts the running test program again as a child process, hands it the filter as an argument and
 * the settings through a temporary file named in the environment, and collects its output.
 */
#include "WidgetTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

int runChild(QString const& filter, QByteArray const& settingsText, QByteArray* output)
{
    QTemporaryDir dir;
    QString const seed = dir.filePath("seed.ini");
    QFile file(seed);
    if (!file.open(QIODevice::WriteOnly) || file.write(settingsText) != settingsText.size())
        return -1;
    // Closing flushes the text to disk before the child can read it.
    file.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_TEST_CHILD", "1");
    env.insert("OMBRIX_TEST_SETTINGS_FILE", seed);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=" + filter });
    if (!child.waitForFinished(120000))
        return -1;
    *output = child.readAll();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}
