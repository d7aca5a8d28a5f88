#pragma once

// The base of every dialog: a frameless tool window with a rounded outline, a painted
// title strip that drags the dialog, a central widget for the derived dialog's form and
// one row of buttons from a fixed set. Every close through a button or Escape first asks
// closing(). GUI thread only.

#include <QDialog>
#include <QPoint>

class QPushButton;
namespace Ui {
class FramelessDialog;
}

enum DialogButtons { Close = 0, OkCancel = 1, YesNo = 2, YesNoCancel = 3, DownloadRemindSkip = 4 };
// The button that asks closing(): left, middle, right (or Escape).
enum DialogButton { Cancel = 0, Confirm = 1, No = 3 };
// What showModal() returns: the button that closed the dialog. Cancelled also stands for a
// dialog closed otherwise (Escape, the window system).
namespace DialogResult {
enum Code { Cancelled = 0, Ok = 1, Yes = 2, No = 3, Download = 4, RemindLater = 5, Skip = 6 };
}

class FramelessDialog : public QDialog {
    Q_OBJECT
public:
    FramelessDialog(QWidget* parent, DialogButtons buttons);
    ~FramelessDialog() override;

    // Runs the dialog modally and returns the DialogResult code of the button that closed it.
    int showModal();
    int exec() override;
    // True from exec() until it returns, also after the answer has hidden the dialog: the
    // command that opened it has not gone on yet.
    bool isExecuting() const { return executing_; }

    int result() const { return result_; }
    void setResult(int result) { result_ = result; }
    DialogButtons buttons() const { return buttons_; }

    void setTitle(QString const& title);
    QWidget* centralWidget() const { return centralWidget_; }
    // Fixes the central widget at its current size (call after setting up a form on it).
    void fixSize();
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    void enableConfirmButton();
    void disableConfirmButton();
    void hideOkButton();
    void hideButtons();

signals:
    // Emitted by the right button of a non-modal dialog; the dialog closes only on true.
    bool cancel();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // Asked before a button or Escape closes the dialog; false keeps it open.
    virtual bool closing(DialogButton button);

    // The height of the title strip (the drag handle).
    int titleHeight() const;

protected slots:
    virtual void on_cancelButton_clicked();

private slots:
    void on_okButton_clicked();
    void on_noButton_clicked();

private:
    Ui::FramelessDialog* ui;
    QWidget* centralWidget_;
    QPoint dragOffset;
    int result_ = DialogResult::Cancelled;
    bool executing_ = false;
    DialogButtons buttons_;
};
