/*
 * Shows the stored language, accent colour and temporary folder, and after the dialog closes
 * compares the controls with the copies taken in the constructor. Each group that differs is
 * written to the settings and its copy refreshed, so a later showing of the same object compares
 * with the newest values. The language group comes first: its own, more specific notice then
 * stands in for the general one of the other groups.
 */
#include "Dialogs/ProgramOptionsDialog.h"

#include "ui_ProgramOptionsDialog.h"

#include "Widgets/MessageBox.h"
#include "Widgets/PlatformPaths.h"
#include "Widgets/ProgramSettings.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTranslator>

namespace {

// Only marked for translation here and kept as the English source text, because
// languageNoticeText() needs it as the lookup key in the catalogue of the newly chosen language.
char const languageNotice[]
    = QT_TRANSLATE_NOOP("MainWindow", "You must restart the application to change the language of the user interface.");

} // namespace

ProgramOptionsDialog::ProgramOptionsDialog(QWidget* parent)
    : FramelessDialog(parent, Close)
    , ui(new Ui::ProgramOptionsDialog)
{
    ui->setupUi(centralWidget());
    fixSize();
    setTitle(tr("Program options", "MainWindow"));
    cancelButton()->setText(tr("Close"));

    QString const storedLanguage = ProgramSettings::languageCode();
    int english = -1;
    for (auto const& language : Settings::languages()) {
        ui->language->addItem(language.second, language.first);
        if (language.first == "en")
            english = ui->language->count() - 1;
    }
    // findData() gives -1 for a code that is not in the list, and the English entry found in the
    // loop takes its place.
    int const stored = ui->language->findData(storedLanguage);
    ui->language->setCurrentIndex(stored >= 0 ? stored : english);
    // A language without a translation runs in English, as the list shows: only a choice of
    // the user's own is a change of language.
    language_ = ui->language->currentData().toString();

    ui->themeColor->addItem(tr("Brown"));
    ui->themeColor->addItem(tr("Blue"));
    // The palette takes every value but 0 for blue; the list follows it.
    palette_ = ProgramSettings::palette.value() == 0 ? 0 : 1;
    // A stored 3 shows as blue and palette_ becomes 1, so the stored 3 stays as it is until the
    // user picks another colour.
    ui->themeColor->setCurrentIndex(palette_);

    systemTempDirectory_ = ProgramSettings::systemTempDirectory.value();
    tempDirectory_ = ProgramSettings::tempDirectory.value();
    ui->tempDirectory->setText(tempDirectory_);

    // Connected ahead of the setChecked() calls below, so that a change they make also enables or
    // disables the folder field and its button.
    connect(ui->systemDirectory, &QRadioButton::toggled, this, [this](bool system) {
        ui->tempDirectory->setEnabled(!system);
        ui->tempDirectoryButton->setEnabled(!system);
    });
    if (systemTempDirectory_)
        ui->systemDirectory->setChecked(true);
    else
        ui->userDirectory->setChecked(true);
    connect(ui->tempDirectoryButton, &QPushButton::clicked, this, &ProgramOptionsDialog::tempDirectoryButtonClicked);
    // Connected after the stored choice is set, so that building the dialog never asks for a folder.
    connect(ui->userDirectory, &QRadioButton::toggled, this, [this](bool user) {
        // tempDirectory_ is refreshed only in showModal() after the dialog has closed, so this
        // tests the folder last stored, not the text on show.
        if (user && tempDirectory_.isEmpty())
            tempDirectoryButtonClicked();
    });
}

ProgramOptionsDialog::~ProgramOptionsDialog()
{
    delete ui;
}

int ProgramOptionsDialog::showModal()
{
    // All that follows runs whatever the result is: there is no cancel that discards the changes.
    int const result = FramelessDialog::showModal();
    bool noticeShown = false;

    QString const language = ui->language->currentData().toString();
    if (language != language_) {
        language_ = language;
        ProgramSettings::language.setValue(language_);
        MessageBox::information(
            noticeParent(), tr("User interface language", "MainWindow"), languageNoticeText(language_), Close);
        noticeShown = true;
    }

    if (ui->themeColor->currentIndex() != palette_) {
        palette_ = ui->themeColor->currentIndex();
        ProgramSettings::palette.setValue(palette_);
        if (!noticeShown)
            MessageBox::information(noticeParent(), tr("Program options", "MainWindow"),
                tr("You must restart the application to make changes.", "MainWindow"), Close);
        noticeShown = true;
    }

    bool const system = ui->systemDirectory->isChecked();
    // Flag and path are written together when either differs. The path is kept while the system
    // folder is chosen, so it is there again when the user switches back.
    if (system != systemTempDirectory_ || ui->tempDirectory->text() != tempDirectory_) {
        systemTempDirectory_ = system;
        tempDirectory_ = ui->tempDirectory->text();
        ProgramSettings::systemTempDirectory.setValue(systemTempDirectory_);
        ProgramSettings::tempDirectory.setValue(tempDirectory_);
        if (!noticeShown)
            MessageBox::information(noticeParent(), tr("Program options", "MainWindow"),
                tr("You must restart the application to make changes.", "MainWindow"), Close);
    }
    return result;
}

void ProgramOptionsDialog::tempDirectoryButtonClicked()
{
    QString const start = tempDirectory_.isEmpty() ? PlatformPaths::desktopFolder() : tempDirectory_;
    QString const folder
        = QFileDialog::getExistingDirectory(this, tr("Temp directory"), start, QFileDialog::ShowDirsOnly);
    // A cancelled picker returns an empty string. With a folder stored nothing changes; with none,
    // the system choice is ticked again, so the user's own folder is not left selected without a
    // path.
    if (!folder.isEmpty())
        ui->tempDirectory->setText(QDir::toNativeSeparators(folder));
    else if (tempDirectory_.isEmpty())
        ui->systemDirectory->setChecked(true);
}

QWidget* ProgramOptionsDialog::noticeParent() const
{
    // The notices appear after the dialog has closed, so they need another window than the dialog
    // itself as their parent.
    return parentWidget() ? parentWidget() : QApplication::activeWindow();
}

QString ProgramOptionsDialog::languageNoticeText(QString const& code) const
{
    if (code == "en")
        return QString::fromUtf8(languageNotice);
    // Only for this notice: the running interface keeps its language.
    QTranslator translator;
    if (translator.load(code, PlatformPaths::languagesDirectory())) {
        QString const text = translator.translate("MainWindow", languageNotice);
        // An empty result means that the catalogue loaded but has no entry for this text.
        if (!text.isEmpty())
            return text;
    }
    return tr(languageNotice, "MainWindow");
}
