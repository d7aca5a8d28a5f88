/*
 * Fills the About window with the version, icon, website link and a text browser showing the
 * credits page followed by the installed languages. The constructor does this in a fixed order:
 * resources are registered before the page is read from its resource path, and the link style is
 * set before the HTML goes in. One link colour serves both the browser and the website label.
 */
#include "Dialogs/AboutDialog.h"

#include "ui_AboutDialog.h"

#include "Widgets/IccPalette.h"
#include "Widgets/Settings.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPixmap>

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION is set by Dialogs/CMakeLists.txt from the project version"
#endif

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initAboutResources()
{
    Q_INIT_RESOURCE(dialogs_about);
}

namespace {

char const website[] = "https://ombrix.example.org";

// The credits page: UTF-8, up to the first zero byte, without its byte-order mark.
QString creditsPage()
{
    QFile file(":/About.html");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QByteArray bytes = file.readAll();
    int const end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// One line naming the interface languages that are installed.
QString languagesLine()
{
    QStringList names;
    // Escaped because the line is inserted as HTML.
    for (auto const& language : Settings::languages())
        names << language.second.toHtmlEscaped();
    return QString("<p>%1 %2</p>").arg(AboutDialog::tr("Interface languages:"), names.join(", "));
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : FramelessDialog(parent, Close)
    , ui(new Ui::AboutDialog)
{
    initAboutResources();
    ui->setupUi(centralWidget());
    setTitle(tr("About"));
    // Presses on the text, links included, are not accepted by the viewport and reach the browser.
    ui->textBrowser->installEventFilter(this);

    // Only the family changes; the size and weight set in the form stay.
    QFont nameFont = ui->nameLabel->font();
    nameFont.setFamily(QApplication::font().family());
    ui->nameLabel->setFont(nameFont);

    bool const highDensity = qApp->devicePixelRatio() >= 2;
    ui->versionLabel->setText("Professional");
    ui->numberLabel->setText(OMBRIX_VERSION);
    if (highDensity)
        ui->numberLabel->setStyleSheet("font: 10px");

    QString const link = linkColor();
    // A default style sheet affects only HTML inserted after it, so this must precede insertHtml.
    ui->textBrowser->document()->setDefaultStyleSheet(QString("a { text-decoration: underline; color: %1;}").arg(link));
    ui->textBrowser->insertHtml(creditsPage() + languagesLine());
    ui->textBrowser->moveCursor(QTextCursor::Start);

    ui->websiteLabel->setTextFormat(Qt::RichText);
    ui->websiteLabel->setOpenExternalLinks(true);
    // Both values go into one arg() call, so a percent sign in the first is not taken for a place
    // marker; %1 is filled in twice, as target and as text.
    ui->websiteLabel->setText(
        QString("<a href=\"%1\" style=\"text-decoration: underline; color: %2; outline:none\">%1</a>")
            .arg(website, link));

    QPixmap icon(highDensity ? ":/MainWindow/Resources/IconPro@2x.png" : ":/MainWindow/Resources/IconPro.png");
    // Without the ratio the larger picture would be laid out at twice its intended size.
    if (highDensity)
        icon.setDevicePixelRatio(2);
    ui->iconLabel->setPixmap(icon);

    fixSize();
}

AboutDialog::~AboutDialog()
{
    // The form object is not a QObject child, so it is deleted by hand; the widgets it points to
    // belong to the dialog.
    delete ui;
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the browser handles the press, and returning false lets that handling
    // go on, so links still work.
    if (watched == ui->textBrowser && event->type() == QEvent::MouseButtonPress)
        ui->textBrowser->clearFocus();
    return false;
}

QString AboutDialog::linkColor()
{
    return monitorColor(230, 140, 80, 255).name();
}
