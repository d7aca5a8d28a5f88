// The other process of the single-instance tests; it raises its file limit as the program does:
//   ombrix_run_guard_helper USER TIMEOUT_MS MODE [WORDS...]
// MODE launch: as a program start: own the instance and listen, or hand over the program
//              path and WORDS and exit 0, or 3 with the message on standard error.
// MODE deaf:   own the instance without ever listening.
// MODE send:   hand over without trying to own first.
// An owner writes "OWNER" and then one line "LINE" + a JSON array (working folder, then the
// arguments) per received hand-over, and ends when its standard input closes.
#include "App/RunGuard.h"
#include "App/Startup.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex outputMutex;

void say(QByteArray const& line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void waitForEndOfInput()
{
    std::string line;
    while (std::getline(std::cin, line)) { }
}

} // namespace

int main(int argc, char** argv)
{
    Startup::raiseFileLimit();
    QCoreApplication app(argc, argv);
    const QStringList words = QCoreApplication::arguments();
    if (words.size() < 4)
        return 2;
    const QString mode = words[3];
    RunGuard guard("Ombrix Pro 2", words[1]);
    const int timeout = words[2].toInt();
    const QStringList handOver = QStringList { words[0] } + words.mid(4);

    if (mode == "launch") {
        // As the program starts: own and listen, or hand over.
        QString message;
        switch (Startup::handOverOrOwn(guard, handOver, QString(), &message, timeout)) {
        case Startup::Launch::Owner:
            say("OWNER");
            guard.asyncListening([](QStringList const& arguments, QString const& workingFolder) {
                QJsonArray line { workingFolder };
                for (QString const& word : arguments)
                    line.append(word);
                say("LINE " + QJsonDocument(line).toJson(QJsonDocument::Compact));
            });
            waitForEndOfInput();
            return 0;
        case Startup::Launch::HandedOver:
            return 0;
        case Startup::Launch::Failed:
            std::fprintf(stderr, "%s\n", qPrintable(message));
            return 3;
        }
    }
    if (mode == "deaf") {
        if (!guard.tryToRun()) {
            std::fprintf(stderr, "not the owner\n");
            return 4;
        }
        say("OWNER");
        waitForEndOfInput();
        return 0;
    }
    if (!guard.sendToInstance(handOver, QString(), timeout)) {
        std::fprintf(stderr, "%s\n", qPrintable(guard.errorMessage()));
        return 3;
    }
    return 0;
}
